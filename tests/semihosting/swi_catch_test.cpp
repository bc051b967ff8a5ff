// The SWI catch's watchpoint unit on the fake core: claimed and set on the
// vector's fetch (off while the core is stopped), refused when both units are
// held, and given back.

#include "semihosting/swi_catch.h"

#include <gtest/gtest.h>

#include "support/arm_fixture.h"

namespace quillox {
namespace {

class SwiCatchUnit : public ArmFixture {
 protected:
  // Unit n's register (0 address value ... 5 control mask) as last written.
  std::uint32_t unit_register(int unit, int field) {
    return arm.ice_registers[ICE_WP0_ADDRESS_VALUE + 8 * unit + field];
  }
};

TEST_F(SwiCatchUnit, ClaimsAUnitOnTheVectorFetchArmedOnlyWhileTheCoreRuns) {
  Board board = simulated_board();
  for (const bool high : {false, true}) {
    SCOPED_TRACE(high ? "high vectors" : "vectors at 0");
    board.high_vectors = high;
    SwiCatch swi(session.core, board);
    ASSERT_TRUE(swi.enable().is_ok());
    ASSERT_TRUE(session.core.ice.holds(UnitUser::Semihosting, 0));
    EXPECT_EQ(unit_register(0, 0), high ? 0xFFFF0008u : 0x08u);
    EXPECT_EQ(unit_register(0, 1), 0x3u);
    EXPECT_EQ(unit_register(0, 3), 0xFFFFFFFFu);                                   // data not compared
    EXPECT_EQ(unit_register(0, 5), WATCH_CONTROL_MASK_ALL & ~WATCH_CONTROL_DATA);  // instruction fetches only
    EXPECT_EQ(unit_register(0, 4), 0u);                                            // off until the core runs
    swi.arm();
    EXPECT_EQ(unit_register(0, 4), WATCH_CONTROL_ENABLE);
    swi.quiet();
    EXPECT_EQ(unit_register(0, 4), 0u);
    swi.arm();
    swi.disable();
    EXPECT_EQ(unit_register(0, 4), 0u);
    EXPECT_FALSE(session.core.ice.holder(0).has_value());
  }
}

TEST_F(SwiCatchUnit, NoFreeUnitIsRefusedWithWhoHoldsThem) {
  ASSERT_TRUE(session.core.ice.claim_both(UnitUser::GdbPoints).is_ok());
  const Board board = simulated_board();
  SwiCatch swi(session.core, board);
  arm.ice_registers.clear();
  const Status enabled = swi.enable();
  ASSERT_FALSE(enabled.is_ok());
  EXPECT_EQ(enabled.error().message,
            "no watchpoint unit free for semihosting: unit 0 by GDB's breakpoints and watchpoints, unit 1 by GDB's "
            "breakpoints and watchpoints");
  EXPECT_FALSE(swi.enabled());
  EXPECT_TRUE(arm.ice_registers.empty());
  swi.arm();  // nothing to arm
  EXPECT_TRUE(arm.ice_registers.empty());
}

}  // namespace
}  // namespace quillox
