// The simulated board as its JTAG connector and reset lines see it: one ARM7TDMI TAP
// (IR length 4, IR capture 0001) with its scan chains, the core, EmbeddedICE, the memory,
// the flash-programming chains and the external NOR flash.
#pragma once
#include <cstdint>
#include <memory>

#include "arm_core.h"
#include "embedded_ice.h"
#include "flash_mode.h"
#include "memory.h"
#include "shift_register.h"
#include "tap_state.h"

namespace qsim {

namespace tap_instruction {
constexpr std::uint8_t kExtest = 0x0, kScanN = 0x2, kSamplePreload = 0x3, kRestart = 0x4,
                       kClamp = 0x5, kHighZ = 0x7, kClampZ = 0x9, kIntest = 0xC,
                       kIdcode = 0xE, kBypass = 0xF;
}

struct BoardOptions {
    std::uint32_t idcode = 0x3F0F0F0F;
    std::uint32_t flash_id = 0x00C22249;  // the NOR flash's autoselect codes: manufacturer << 16 | device
    bool never_halt = false;
    bool still = false;  // the core stands at its resume address instead of running
};

class Board {
public:
    explicit Board(const BoardOptions& options = {});

    // The pins. TMS and TDI are sampled on the rising edge of TCK; TDO changes on the
    // falling edge.
    void set_pins(bool tck, bool tms, bool tdi);
    bool tdo() const { return tdo_; }
    // Reset lines as the adapter drives them (true = asserted). Releasing SRST resets the
    // core; TRST holds the TAP in Test-Logic-Reset.
    void set_reset(bool trst, bool srst);

    // One full TCK cycle with the given TMS and TDI, for in-process drivers.
    void clock(bool tms, bool tdi) {
        set_pins(false, tms, tdi);
        set_pins(true, tms, tdi);
    }

    TapState tap_state() const { return state_; }
    std::uint8_t instruction() const { return instruction_; }
    std::uint8_t selected_chain() const { return chain_; }
    ArmCore& core() { return core_; }
    EmbeddedIce& ice() { return ice_; }
    Memory& memory() { return memory_; }
    FlashMode& flash_mode() { return flash_mode_; }

    // Let the core run at system speed for up to `cycles` clocks (it stops early in debug
    // state or on a branch to itself); returns the clocks used.
    std::uint64_t run_core(std::uint64_t cycles);

private:
    enum class DataRegister { Bypass, Idcode, ScanSelect, Chain1, Chain2, Chain12, Chain13, OtherChain };
    void rising_edge(bool tms, bool tdi);
    void enter_state(TapState previous);
    void capture_dr();
    void update_dr();
    void update_chain2();
    void test_logic_reset();
    DataRegister selected_data_register() const;

    BoardOptions options_;
    Memory memory_;
    EmbeddedIce ice_;
    ArmCore core_;
    FlashMode flash_mode_;

    TapState state_ = TapState::TestLogicReset;
    bool tck_ = false;
    bool tdo_ = false;
    bool trst_ = false;
    bool srst_ = false;
    std::uint8_t instruction_ = tap_instruction::kIdcode;
    std::uint8_t chain_ = 3;
    ShiftRegister ir_;
    ShiftRegister dr_;
    DataRegister active_dr_ = DataRegister::Idcode;
    unsigned ice_address_ = 0;    // EmbeddedICE register named by the last chain 2 update
    bool ice_read_pending_ = false;
};

}  // namespace qsim
