#include "board.h"

#include "sim_log.h"

namespace qsim {

namespace {
constexpr std::size_t kChain1Length = 33;
constexpr std::size_t kChain2Length = 38;
constexpr std::size_t kOtherChainLength = 32;
}  // namespace

Board::Board(const BoardOptions& options)
    : options_(options), core_(memory_, ice_), flash_mode_(memory_) {
    memory_.nor = NorFlash(options.flash_id);
    core_.set_never_halt(options.never_halt);
    core_.set_still(options.still);
    ir_.reset(4);
    dr_.reset(kOtherChainLength);
    core_.system_reset();
}

void Board::set_pins(bool tck, bool tms, bool tdi) {
    if (tck && !tck_) {
        rising_edge(tms, tdi);
    } else if (!tck && tck_) {
        if (state_ == TapState::ShiftDr) tdo_ = dr_.out();
        else if (state_ == TapState::ShiftIr) tdo_ = ir_.out();
    }
    tck_ = tck;
}

void Board::set_reset(bool trst, bool srst) {
    if (trst && !trst_) log_event("TRST asserted");
    trst_ = trst;
    if (trst) test_logic_reset();
    if (srst && !srst_) log_event("system reset asserted");
    if (!srst && srst_) {
        core_.system_reset();
        memory_.nor.hardware_reset();  // the board wires SRST to the NOR flash's RESET#
        flash_mode_.leave();
        core_.check_debug_entry();
    }
    srst_ = srst;
}

void Board::rising_edge(bool tms, bool tdi) {
    if (trst_) return;
    if (state_ == TapState::ShiftDr) dr_.shift(tdi);
    else if (state_ == TapState::ShiftIr) ir_.shift(tdi);
    TapState previous = state_;
    state_ = next_tap_state(state_, tms);
    if (state_ != previous) enter_state(previous);
}

void Board::enter_state(TapState previous) {
    switch (state_) {
    case TapState::TestLogicReset:
        test_logic_reset();
        break;
    case TapState::RunTestIdle:
        if (previous == TapState::TestLogicReset) break;
        if (instruction_ == tap_instruction::kIntest && chain_ == 1) {
            core_.debug_clock();
        } else if (instruction_ == tap_instruction::kRestart) {
            core_.restart();
        }
        break;
    case TapState::CaptureDr:
        capture_dr();
        break;
    case TapState::UpdateDr:
        update_dr();
        break;
    case TapState::CaptureIr:
        ir_.reset(4);
        ir_.set(0, true);  // IR capture 0001
        break;
    case TapState::UpdateIr:
        instruction_ = static_cast<std::uint8_t>(ir_.word(0, 4));
        log_event("IR <- 0x%X", instruction_);
        break;
    default:
        break;
    }
}

void Board::test_logic_reset() {
    state_ = TapState::TestLogicReset;
    instruction_ = tap_instruction::kIdcode;
    chain_ = 3;  // the scan chain select register resets to chain 3
    active_dr_ = DataRegister::Idcode;
}

Board::DataRegister Board::selected_data_register() const {
    switch (instruction_) {
    case tap_instruction::kIdcode: return DataRegister::Idcode;
    case tap_instruction::kScanN: return DataRegister::ScanSelect;
    case tap_instruction::kIntest:
    case tap_instruction::kExtest:
    case tap_instruction::kSamplePreload:
        switch (chain_) {
        case 1: return DataRegister::Chain1;
        case 2: return DataRegister::Chain2;
        case 12: return DataRegister::Chain12;
        case 13: return DataRegister::Chain13;
        default: return DataRegister::OtherChain;
        }
    default: return DataRegister::Bypass;  // BYPASS, RESTART, CLAMP, HIGHZ, CLAMPZ, unused codes
    }
}

void Board::capture_dr() {
    active_dr_ = selected_data_register();
    switch (active_dr_) {
    case DataRegister::Bypass:
        dr_.reset(1);
        break;
    case DataRegister::Idcode:
        dr_.reset(32);
        dr_.set_word(0, 32, options_.idcode);
        break;
    case DataRegister::ScanSelect:
        dr_.reset(4);
        dr_.set(3, true);  // captures 1000
        break;
    case DataRegister::Chain1: {
        // BREAKPT first, then the data bus from bit 31 down to bit 0.
        dr_.reset(kChain1Length);
        std::uint32_t word = core_.bus_word();
        dr_.set(0, core_.captured_breakpt());
        core_.chain1_captured();
        for (unsigned i = 0; i < 32; ++i) dr_.set(1 + i, (word >> (31 - i)) & 1);
        break;
    }
    case DataRegister::Chain2: {
        dr_.reset(kChain2Length);
        std::uint32_t value = 0;
        if (ice_read_pending_) {
            value = ice_.read(ice_address_, core_.signals());
        }
        dr_.set_word(0, 32, value);
        break;
    }
    case DataRegister::Chain12:
        dr_.reset(FlashMode::kChain12Length);
        break;
    case DataRegister::Chain13: {
        dr_.reset(FlashMode::kChain13Length);
        std::vector<std::uint8_t> bits = flash_mode_.capture_chain13();
        for (std::size_t i = 0; i < bits.size(); ++i) dr_.set(i, bits[i]);
        break;
    }
    case DataRegister::OtherChain:
        dr_.reset(kOtherChainLength);
        break;
    }
}

void Board::update_dr() {
    switch (active_dr_) {
    case DataRegister::ScanSelect:
        chain_ = static_cast<std::uint8_t>(dr_.word(0, 4));
        log_event("scan chain %u selected", chain_);
        break;
    case DataRegister::Chain1:
        if (instruction_ == tap_instruction::kIntest) {
            std::uint32_t word = 0;
            for (unsigned i = 0; i < 32; ++i) word |= static_cast<std::uint32_t>(dr_.at(1 + i)) << (31 - i);
            core_.latch_scan_input(word, dr_.at(0));
        }
        break;
    case DataRegister::Chain2:
        update_chain2();
        break;
    case DataRegister::Chain12:
        flash_mode_.update_chain12(dr_.frame());
        break;
    case DataRegister::Chain13:
        flash_mode_.update_chain13(dr_.frame());
        break;
    default:
        break;
    }
}

void Board::update_chain2() {
    std::uint32_t data = dr_.word(0, 32);
    unsigned address = dr_.word(32, 5);
    bool write = dr_.at(37);
    ice_address_ = address;
    ice_read_pending_ = !write;
    if (!write) return;
    ice_.write(address, data);
    core_.check_debug_entry();
}

std::uint64_t Board::run_core(std::uint64_t cycles) { return core_.run(cycles); }

}  // namespace qsim
