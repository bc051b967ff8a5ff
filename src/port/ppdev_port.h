#ifndef QUILLOX_PORT_PPDEV_PORT_H
#define QUILLOX_PORT_PPDEV_PORT_H

// The parallel port through Linux's ppdev driver. open() opens the device file
// and claims the port for the whole session (PPCLAIM); a write of the data
// register is a PPWDATA, a read of the status register a PPRSTATUS, both on the
// same registers the direct backend reaches with in/out, so the Wiggler sees
// the same bytes. close() releases the port (PPRELEASE) and closes the file.

#include <memory>
#include <string>

#include "port/port_io.h"

namespace quillox {

// The system calls the ppdev backend makes, as the C library offers them
// (result -1 with errno set on failure). Tests record them through a fake.
struct DeviceCalls {
  virtual ~DeviceCalls() = default;
  virtual int open(const char* path, int flags) = 0;
  virtual int ioctl(int descriptor, unsigned long request, void* argument) = 0;
  virtual int close(int descriptor) = 0;
};

std::unique_ptr<DeviceCalls> make_system_device_calls();

// The ppdev backend for the device file `path`, making its calls through `calls`.
std::unique_ptr<PortIo> make_ppdev_port(std::string path, std::unique_ptr<DeviceCalls> calls);

}  // namespace quillox

#endif
