#include "lpc_peripherals.h"

#include <algorithm>

namespace qsim {

namespace {
// Register offsets (UM10139: the register maps of Timer/Counter0 and of UART0).
constexpr std::uint32_t kIr = 0x00, kTcr = 0x04, kTc = 0x08, kPr = 0x0C, kPc = 0x10, kMcr = 0x14, kMr0 = 0x18,
                        kMr3 = 0x24, kCtcr = 0x70;
constexpr std::uint32_t kRbrThrDll = 0x00, kIerDlm = 0x04, kIir = 0x08, kLcr = 0x0C, kLsr = 0x14, kScr = 0x1C,
                        kFdr = 0x28;
}  // namespace

std::uint32_t LpcTimer::read(std::uint32_t offset, int) {
  switch (offset) {
    case kIr: return ir_;
    case kTcr: return tcr_;
    case kTc: return tc_;
    case kPr: return pr_;
    case kPc: return pc_;
    case kMcr: return mcr_;
    case kCtcr: return ctcr_;
    default:
      if (offset >= kMr0 && offset <= kMr3) return mr_[(offset - kMr0) / 4];
      return 0;
  }
}

void LpcTimer::write(std::uint32_t offset, std::uint32_t value, int) {
  switch (offset) {
    case kIr: ir_ &= ~value; break;  // writing 1 clears a flag
    case kTcr:
      tcr_ = value & 3;
      if (tcr_ & 2) tc_ = pc_ = 0;  // counter reset, held while the bit is set
      break;
    case kTc: tc_ = value; break;
    case kPr: pr_ = value; break;
    case kPc: pc_ = value; break;
    case kMcr: mcr_ = value & 0xFFF; break;
    case kCtcr: ctcr_ = value & 0xF; break;
    default:
      if (offset >= kMr0 && offset <= kMr3) mr_[(offset - kMr0) / 4] = value;
      break;
  }
}

// One timer counter increment, then the matches: a match sets its flag when MCR asks, and
// resets or stops the counter.
void LpcTimer::count_one() {
  ++tc_;
  for (unsigned n = 0; n < 4; ++n) {
    if (tc_ != mr_[n]) continue;
    const std::uint32_t control = mcr_ >> (3 * n);
    if (control & 1) ir_ |= 1u << n;
    if (control & 2) tc_ = 0;
    if (control & 4) tcr_ &= ~1u;
  }
}

void LpcTimer::tick(std::uint64_t cycles) {
  if (!counting() || ctcr_ != 0) return;  // counter mode (CAP pins) counts nothing here
  std::uint64_t pclks = (residue_ + cycles) / pclk_divider_;
  residue_ = (residue_ + cycles) % pclk_divider_;
  while (pclks > 0 && counting()) {
    // PC counts up to PR, then TC counts once and PC restarts.
    const std::uint64_t to_increment = std::uint64_t{pr_} - std::min(pc_, pr_) + 1;
    if (pclks < to_increment) {
      pc_ += static_cast<std::uint32_t>(pclks);
      return;
    }
    pclks -= to_increment;
    pc_ = 0;
    count_one();
  }
}

std::uint64_t LpcTimer::cycles_to_event() const {
  if (!counting() || ctcr_ != 0 || (mcr_ & 0xFFF) == 0) return kNever;
  std::uint64_t nearest = kNever;
  for (unsigned n = 0; n < 4; ++n) {
    if (((mcr_ >> (3 * n)) & 7) == 0) continue;
    const std::uint64_t increments = mr_[n] > tc_ ? mr_[n] - tc_ : std::uint64_t{mr_[n]} + (1ull << 32) - tc_;
    nearest = std::min(nearest, increments);
  }
  if (nearest == kNever) return kNever;
  const std::uint64_t pclks = (nearest - 1) * (std::uint64_t{pr_} + 1) + (std::uint64_t{pr_} - std::min(pc_, pr_) + 1);
  return pclks * pclk_divider_ - std::min<std::uint64_t>(residue_, pclks * pclk_divider_ - 1);
}

std::uint32_t LpcUart::read(std::uint32_t offset, int) {
  switch (offset) {
    case kRbrThrDll: return dlab() ? dll_ : 0;  // nothing received
    case kIerDlm: return dlab() ? dlm_ : ier_;
    case kIir: return 0x01;  // no interrupt pending
    case kLcr: return lcr_;
    case kLsr: return 0x60;  // THRE and TEMT: the transmitter is always empty
    case kScr: return scr_;
    case kFdr: return fdr_;
    default: return 0;
  }
}

void LpcUart::write(std::uint32_t offset, std::uint32_t value, int) {
  switch (offset) {
    case kRbrThrDll:
      if (dlab()) {
        dll_ = value & 0xFF;
      } else if (out_) {
        std::fputc(static_cast<int>(value & 0xFF), out_);
        std::fflush(out_);
      }
      break;
    case kIerDlm:
      if (dlab())
        dlm_ = value & 0xFF;
      else
        ier_ = value & 0x307;
      break;
    case kLcr: lcr_ = value & 0xFF; break;
    case kScr: scr_ = value & 0xFF; break;
    case kFdr: fdr_ = value & 0xFF; break;
    default: break;
  }
}

}  // namespace qsim
