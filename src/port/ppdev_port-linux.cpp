// The parallel port through Linux's ppdev driver (/dev/parportN). The driver
// opens the port in compatibility mode with the data lines driven, which is what
// a Wiggler needs; the port is claimed once for the session, since claiming it
// around every access would cost two more system calls per byte.

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "port/device_port.h"
#include "port/ppdev_port.h"

namespace quillox {

namespace {

class SystemDeviceCalls final : public DeviceCalls {
 public:
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int ioctl(int descriptor, unsigned long request, void* argument) override {
    return ::ioctl(descriptor, request, argument);
  }
  int close(int descriptor) override { return ::close(descriptor); }
};

// What the user can do about a device file that would not open.
const char* advice_for(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return "; add yourself to the lp group (sudo usermod -aG lp $USER) and log in again";
    case ENOENT:
    case ENODEV:
    case ENXIO: return "; no such parallel port, or the ppdev driver is not loaded (sudo modprobe ppdev)";
    default: return "";
  }
}

class PpdevPort final : public PortIo {
 public:
  PpdevPort(std::string path, std::unique_ptr<DeviceCalls> calls) : path_(std::move(path)), calls_(std::move(calls)) {}
  ~PpdevPort() override { close(); }
  PpdevPort(const PpdevPort&) = delete;
  PpdevPort& operator=(const PpdevPort&) = delete;

  Status open(std::uint16_t base) override {
    base_ = base;
    descriptor_ = calls_->open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor_ < 0) {
      const int error = errno;
      return adapter_error("Cannot open " + path_ + ": " + std::strerror(error) + advice_for(error));
    }
    if (calls_->ioctl(descriptor_, PPCLAIM, nullptr) != 0) {
      const int error = errno;
      calls_->close(descriptor_);
      descriptor_ = -1;
      return adapter_error("Cannot claim the port " + path_ + ": " + std::strerror(error));
    }
    return {};
  }

  void write_byte(std::uint16_t address, std::uint8_t value) override {
    if (address != base_) return;  // only the data register is ever written
    calls_->ioctl(descriptor_, PPWDATA, &value);
  }

  std::uint8_t read_byte(std::uint16_t address) override {
    // Bits that read as 1 when the status cannot be had: TDO reads 0.
    std::uint8_t value = 0xFF;
    if (address == base_ + 1) calls_->ioctl(descriptor_, PPRSTATUS, &value);
    return value;
  }

  void close() override {
    if (descriptor_ < 0) return;
    calls_->ioctl(descriptor_, PPRELEASE, nullptr);
    calls_->close(descriptor_);
    descriptor_ = -1;
  }

 private:
  std::string path_;
  std::unique_ptr<DeviceCalls> calls_;
  std::uint16_t base_ = 0;
  int descriptor_ = -1;
};

}  // namespace

std::unique_ptr<DeviceCalls> make_system_device_calls() { return std::make_unique<SystemDeviceCalls>(); }

std::unique_ptr<PortIo> make_ppdev_port(std::string path, std::unique_ptr<DeviceCalls> calls) {
  return std::make_unique<PpdevPort>(std::move(path), std::move(calls));
}

bool device_port_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::unique_ptr<PortIo> make_device_port(const std::string& path) {
  return make_ppdev_port(path, make_system_device_calls());
}

}  // namespace quillox
