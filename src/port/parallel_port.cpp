#include "port/parallel_port.h"

#include <array>
#include <utility>

namespace quillox {

namespace {

class ParallelPortPins final : public JtagPins {
 public:
  ParallelPortPins(std::unique_ptr<PortIo> registers, std::uint16_t base, const ParallelPortWiring& wiring)
      : registers_(std::move(registers)), data_(base), status_(static_cast<std::uint16_t>(base + 1)), wiring_(wiring) {
    for (std::size_t levels = 0; levels < kPinCombinations; ++levels) {
      bytes_[levels] = data_register_for(wiring_, static_cast<PinLevels>(levels));
    }
  }

  Status open() override { return registers_->open(data_); }

  void write(PinLevels levels) override { registers_->write_byte(data_, byte_for(levels)); }

  void sample_tdo() override { registers_->queue_read(status_); }

  std::uint8_t read_tdo() override { return tdo_from_status(wiring_, registers_->read_byte(status_)); }

  void collect_tdo(std::vector<std::uint8_t>& levels) override {
    registers_->collect_reads(levels);
    for (std::uint8_t& level : levels) level = tdo_from_status(wiring_, level);
  }

  // The per-bit path of every scan: two data-register writes and, when
  // sampled, one status read per bit, the bytes taken from the table.
  void shift(const std::uint8_t* data, std::size_t nbits, PinLevels held, bool sample) override {
    const auto kept = static_cast<PinLevels>(held & (kPinNtrst | kPinNsrst));
    for (std::size_t k = 0; k < nbits; ++k) {
      auto levels = kept;
      if (data != nullptr && ((data[k / 8] >> (k % 8)) & 1) != 0) levels |= kPinTdi;
      if (k + 1 == nbits) levels |= kPinTms;
      registers_->write_byte(data_, byte_for(levels));
      registers_->write_byte(data_, byte_for(static_cast<PinLevels>(levels | kPinTck)));
      if (sample) registers_->queue_read(status_);
    }
  }

  void flush() override { registers_->flush(); }
  void close() override { registers_->close(); }
  bool link_lost() const override { return registers_->link_lost(); }

 private:
  std::uint8_t byte_for(PinLevels levels) const { return bytes_[levels & (kPinCombinations - 1)]; }

  std::unique_ptr<PortIo> registers_;
  std::uint16_t data_;
  std::uint16_t status_;
  ParallelPortWiring wiring_;
  // The data-register byte for each combination of output levels.
  std::array<std::uint8_t, kPinCombinations> bytes_{};
};

}  // namespace

std::unique_ptr<JtagPins> make_parallel_port_pins(std::unique_ptr<PortIo> registers, std::uint16_t base,
                                                  const ParallelPortWiring& wiring) {
  return std::make_unique<ParallelPortPins>(std::move(registers), base, wiring);
}

}  // namespace quillox
