#include "support/memory_port.h"

namespace quillox {

Status MemoryPort::open(std::uint16_t port_base) {
  ++open_calls;
  base = port_base;
  // As a missing driver or privilege: no reason worth showing.
  if (!grant_access) return adapter_error("");
  return {};
}

void MemoryPort::write_byte(std::uint16_t address, std::uint8_t value) {
  // The benchmarks' case, where nothing watches the port, in one test.
  if (!(recording | hashing | (model != nullptr))) return;
  if (recording) accesses.push_back({true, address, value});
  if (hashing && address == base) {
    data_write_hash = (data_write_hash ^ value) * 1099511628211ull;
    ++data_write_count;
  }
  if (model != nullptr && address == base) model->on_data_write(value);
}

std::uint8_t MemoryPort::read_byte(std::uint16_t address) {
  std::uint8_t value = idle_status;
  if (!scripted_status.empty()) {
    value = scripted_status.front();
    scripted_status.pop_front();
  } else if (model != nullptr) {
    value = model->status_byte();
  }
  if (recording) accesses.push_back({false, address, value});
  return value;
}

std::vector<std::uint8_t> MemoryPort::data_writes() const {
  std::vector<std::uint8_t> bytes;
  for (const PortAccess& access : accesses) {
    if (access.is_write && access.address == base) bytes.push_back(access.value);
  }
  return bytes;
}

int MemoryPort::status_reads() const {
  int reads = 0;
  for (const PortAccess& access : accesses) {
    if (!access.is_write) ++reads;
  }
  return reads;
}

}  // namespace quillox
