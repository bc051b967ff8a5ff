// The simulator's core against an independent ARMv4T implementation: Unicorn's TI925T model.
// The same instruction sequences, random and hand-picked, run on both from the same
// registers and memory; registers, flags and memory must agree afterwards.
//
// Left out, because Unicorn does not behave as an ARM7TDMI there (each is checked against
// the manual by the core's own tests instead):
//  - exceptions (SWI, undefined instructions): Unicorn reports them to the host instead of
//    taking the vector;
//  - the PC stored by STR/STM (address + 12 on the ARM7TDMI, + 8 in Unicorn) and the PC read
//    by a shift by register (+ 12 against + 8), and the NV condition (never on the ARM7TDMI,
//    an invalid instruction in Unicorn);
//  - unaligned word accesses: the ARM7TDMI rotates a loaded word and aligns a stored one
//    down, Unicorn accesses the unaligned bytes (and stops on an unaligned SWP);
//  - encodings that the architecture leaves unpredictable: STM/LDM with the base in the
//    list and writeback, empty register lists, writeback to the loaded register, user
//    banks (LDM/STM with the S bit), MUL with Rd = Rm, unaligned halfword accesses, MRS
//    and MSR of an SPSR, and should-be-zero fields that are not zero (Unicorn refuses
//    them as invalid instructions; the ARM7TDMI ignores them).
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "arm_core.h"
#include "embedded_ice.h"
#include "memory.h"

namespace {

constexpr std::uint32_t kCode = 0x40000000;
constexpr std::uint32_t kData = 0x40008000;
constexpr std::uint32_t kDataSize = 0x4000;
constexpr std::uint32_t kBase = kData + 0x2000;  // base registers point around here

struct Start {
  std::vector<std::uint32_t> code;  // words (two Thumb halfwords each in Thumb state)
  bool thumb = false;
  std::array<std::uint32_t, 15> r{};
  std::uint32_t flags = 0;  // NZCV in bits 31:28
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kDataSize);
  unsigned steps = 0;            // instructions to run
  unsigned reference_steps = 0;  // for Unicorn, when it counts differently (a Thumb BL pair is one)
};

struct State {
  std::array<std::uint32_t, 16> r{};
  std::uint32_t cpsr = 0;
  std::vector<std::uint8_t> data;
};

std::string describe(const Start& s) {
  std::string text = s.thumb ? "Thumb:" : "ARM:";
  char buffer[16];
  for (std::uint32_t w : s.code) {
    if (s.thumb)
      std::snprintf(buffer, sizeof buffer, " %04X %04X", w & 0xFFFF, w >> 16);
    else
      std::snprintf(buffer, sizeof buffer, " %08X", w);
    text += buffer;
  }
  return text;
}

State run_simulator(const Start& s) {
  qsim::Memory memory;
  qsim::EmbeddedIce ice;
  qsim::ArmCore core(memory, ice);
  for (std::size_t i = 0; i < s.code.size(); ++i) memory.write(kCode + 4 * static_cast<std::uint32_t>(i), s.code[i], 4);
  for (std::uint32_t i = 0; i < kDataSize; ++i) memory.write(kData + i, s.data[i], 1);
  core.system_reset(kCode | (s.thumb ? 1u : 0u));
  qsim::RegisterFile& regs = core.registers();
  for (std::size_t i = 0; i < 15; ++i) regs.r[i] = s.r[i];
  regs.cpsr = (regs.cpsr & 0x0FFFFFFF) | s.flags;
  for (unsigned i = 0; i < s.steps; ++i) core.run(1);
  State out;
  for (std::size_t i = 0; i < 15; ++i) out.r[i] = regs.r[i];
  out.r[15] = core.resume_address();
  out.cpsr = regs.cpsr;
  for (std::uint32_t i = 0; i < kDataSize; ++i)
    out.data.push_back(static_cast<std::uint8_t>(memory.read(kData + i, 1)));
  return out;
}

const int kRegisterIds[15] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                              UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                              UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14};

bool run_unicorn(const Start& s, State& out, std::string& error) {
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK) {
    error = "uc_open failed";
    return false;
  }
  bool ok = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T) == UC_ERR_OK &&
            uc_mem_map(uc, kCode, 0x10000, UC_PROT_ALL) == UC_ERR_OK;
  std::vector<std::uint8_t> code;
  for (std::uint32_t w : s.code)
    for (int b = 0; b < 4; ++b) code.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
  ok = ok && uc_mem_write(uc, kCode, code.data(), code.size()) == UC_ERR_OK &&
       uc_mem_write(uc, kData, s.data.data(), s.data.size()) == UC_ERR_OK;
  std::uint32_t cpsr = 0xD3 | s.flags;
  ok = ok && uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr) == UC_ERR_OK;
  for (int i = 0; i < 15 && ok; ++i)
    ok = uc_reg_write(uc, kRegisterIds[i], &s.r[static_cast<std::size_t>(i)]) == UC_ERR_OK;
  if (!ok) {
    error = "unicorn set-up failed";
    uc_close(uc);
    return false;
  }
  uc_err err =
      uc_emu_start(uc, kCode | (s.thumb ? 1u : 0u), 0xFFFFFFFF, 0, s.reference_steps ? s.reference_steps : s.steps);
  if (err != UC_ERR_OK) {
    std::uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    char at[32];
    std::snprintf(at, sizeof at, " at 0x%08X", pc);
    error = std::string("unicorn stopped: ") + uc_strerror(err) + at;
    uc_close(uc);
    return false;
  }
  for (int i = 0; i < 15; ++i) uc_reg_read(uc, kRegisterIds[i], &out.r[static_cast<std::size_t>(i)]);
  uc_reg_read(uc, UC_ARM_REG_PC, &out.r[15]);
  uc_reg_read(uc, UC_ARM_REG_CPSR, &out.cpsr);
  out.data.resize(kDataSize);
  uc_mem_read(uc, kData, out.data.data(), kDataSize);
  uc_close(uc);
  return true;
}

bool same_state(const State& a, const State& b) {
  for (std::size_t i = 0; i < 16; ++i)
    if ((a.r[i] & (i == 15 ? ~1u : ~0u)) != (b.r[i] & (i == 15 ? ~1u : ~0u))) return false;
  constexpr std::uint32_t kCompared = 0xF000003F;  // flags, state and mode
  return (a.cpsr & kCompared) == (b.cpsr & kCompared) && a.data == b.data;
}

// Runs both and reports every difference, naming the first instruction after which they
// part; true when they agree.
bool agree(const Start& s) {
  State expected;
  std::string error;
  if (!run_unicorn(s, expected, error)) {
    ADD_FAILURE() << error << " running " << describe(s);
    return false;
  }
  State actual = run_simulator(s);
  if (same_state(actual, expected)) return true;
  Start shorter = s;
  shorter.reference_steps = 0;
  for (shorter.steps = 1; shorter.steps < s.steps; ++shorter.steps) {
    State e, a = run_simulator(shorter);
    if (run_unicorn(shorter, e, error) && !same_state(a, e)) break;
  }
  Start before = shorter;
  --before.steps;
  std::uint32_t pc = run_simulator(before).r[15];
  std::uint32_t offset = pc - kCode;
  std::uint32_t word = offset / 4 < s.code.size() ? s.code[offset / 4] : 0;
  if (s.thumb) word = (offset & 2) ? word >> 16 : word & 0xFFFF;
  char where[96];
  std::snprintf(where, sizeof where, "first apart after instruction %u, 0x%08X at 0x%08X", shorter.steps, word, pc);
  for (std::size_t i = 0; i < 16; ++i) {
    std::uint32_t a = actual.r[i], e = expected.r[i];
    if (i == 15) {
      a &= ~1u;
      e &= ~1u;
    }
    if (a != e)
      ADD_FAILURE() << "R" << i << ": simulator " << std::hex << a << ", unicorn " << e << "; " << where << " in "
                    << describe(s);
  }
  constexpr std::uint32_t kCompared = 0xF000003F;
  if ((actual.cpsr & kCompared) != (expected.cpsr & kCompared))
    ADD_FAILURE() << "CPSR: simulator " << std::hex << actual.cpsr << ", unicorn " << expected.cpsr << "; " << where
                  << " in " << describe(s);
  for (std::uint32_t i = 0; i < kDataSize; ++i) {
    if (actual.data[i] != expected.data[i]) {
      ADD_FAILURE() << "memory at " << std::hex << kData + i << ": simulator " << int(actual.data[i]) << ", unicorn "
                    << int(expected.data[i]) << "; " << where << " in " << describe(s);
      break;
    }
  }
  return false;
}

// ---- random ARM instructions ------------------------------------------------------------
// Registers: R0-R7 take results; R8-R11 are base registers pointing into the data area and
// are moved only by writeback; R12 holds a small offset. So every access stays mapped.

struct Generator {
  std::mt19937 rng;
  explicit Generator(unsigned seed) : rng(seed) {}
  std::uint32_t bits(unsigned n) {
    return static_cast<std::uint32_t>(rng()) & ((n >= 32) ? 0xFFFFFFFFu : ((1u << n) - 1));
  }
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); }
  std::uint32_t cond() { return pick(15) << 28; }  // not NV
  std::uint32_t low() { return pick(8); }
  std::uint32_t base() { return 8 + pick(4); }

  std::uint32_t data_processing() {
    std::uint32_t opcode = pick(16), s = bits(1);
    if (opcode >= 8 && opcode <= 11) s = 1;  // comparisons always set flags
    // Fields that should be zero are zero: Unicorn refuses them otherwise.
    std::uint32_t rn = (opcode == 13 || opcode == 15) ? 0 : pick(13);
    std::uint32_t rd = (opcode >= 8 && opcode <= 11) ? 0 : low();
    std::uint32_t i = cond() | (opcode << 21) | (s << 20) | (rn << 16) | (rd << 12);
    switch (pick(3)) {
      case 0: return i | (1u << 25) | (pick(16) << 8) | bits(8);               // immediate
      case 1: return i | (bits(5) << 7) | (pick(4) << 5) | pick(16);           // shift by immediate, PC allowed
      default: return i | (pick(15) << 8) | (pick(4) << 5) | 0x10 | pick(15);  // shift by register
    }
  }
  std::uint32_t multiply() {
    std::uint32_t rd = low(), rm = low();
    while (rm == rd) rm = low();
    if (pick(2)) {
      std::uint32_t accumulate = bits(1);
      return cond() | (accumulate << 21) | (bits(1) << 20) | (rd << 16) | ((accumulate ? pick(13) : 0) << 12) |
             (pick(13) << 8) | 0x90 | rm;
    }
    std::uint32_t hi = low(), lo = low();
    while (lo == hi) lo = low();
    while (rm == hi || rm == lo) rm = low();
    return cond() | 0x00800090 | (bits(3) << 20) | (hi << 16) | (lo << 12) | (pick(13) << 8) | rm;
  }
  // Word accesses stay aligned, and so do base registers after writeback (see above).
  std::uint32_t single_transfer() {
    std::uint32_t pre = bits(1), w = pre ? bits(1) : 0, load = bits(1), byte = bits(1);
    bool any_offset = byte && pre && !w;
    std::uint32_t i = cond() | 0x04000000 | (pre << 24) | (bits(1) << 23) | (byte << 22) | (w << 21) | (load << 20) |
                      (base() << 16) | (low() << 12);
    if (pick(2)) return i | (any_offset ? bits(8) : bits(6) << 2);  // immediate offset
    return i | (1u << 25) | ((any_offset ? pick(4) : pick(2)) << 7) | (any_offset ? pick(2) << 5 : 0u) |
           12;  // R12 shifted
  }
  std::uint32_t halfword_transfer() {
    std::uint32_t pre = bits(1), w = pre ? bits(1) : 0, load = bits(1);
    std::uint32_t sh = load ? 1 + pick(3) : 1;
    std::uint32_t i = cond() | (pre << 24) | (bits(1) << 23) | (w << 21) | (load << 20) | (base() << 16) |
                      (low() << 12) | 0x90 | (sh << 5);
    std::uint32_t offset = (pre && !w) ? pick(128) * 2 : pick(64) * 4;
    if (pick(2)) return i | (1u << 22) | ((offset >> 4) << 8) | (offset & 0xF);
    return i | 12;
  }
  std::uint32_t block_transfer() {
    std::uint32_t list = bits(8);
    if (list == 0) list = 1;
    return cond() | 0x08000000 | (pick(4) << 23) | (bits(1) << 21) | (bits(1) << 20) | (base() << 16) | list;
  }
  std::uint32_t swap() { return cond() | 0x01000090 | (bits(1) << 22) | (base() << 16) | (low() << 12) | low(); }
  std::uint32_t psr() {
    switch (pick(3)) {
      case 0: return cond() | 0x010F0000 | (low() << 12);               // MRS Rd, CPSR
      case 1: return cond() | 0x0128F000 | low();                       // MSR CPSR_f, Rm
      default: return cond() | 0x0328F000 | (pick(16) << 8) | bits(8);  // MSR CPSR_f, #imm
    }
  }
  std::uint32_t branch() {  // short hops forward (back to itself at most) inside the code
    std::uint32_t offset = (pick(6) - 2) & 0xFFFFFF;
    return cond() | 0x0A000000 | (bits(1) << 24) | offset;
  }
  std::uint32_t any() {
    switch (pick(10)) {
      case 0:
      case 1:
      case 2: return data_processing();
      case 3: return multiply();
      case 4: return single_transfer();
      case 5: return halfword_transfer();
      case 6: return block_transfer();
      case 7: return swap();
      case 8: return psr();
      default: return pick(3) ? data_processing() : branch();
    }
  }

  void fill(Start& s) {
    for (std::size_t i = 0; i < 8; ++i) s.r[i] = pick(4) ? static_cast<std::uint32_t>(rng()) : bits(6);
    for (std::size_t i = 8; i < 12; ++i) s.r[i] = kBase + (pick(64) * 4 - 128);
    s.r[12] = pick(16) * 4;
    s.r[13] = kBase + 0x1000;
    s.r[14] = static_cast<std::uint32_t>(rng());
    s.flags = bits(4) << 28;
    for (auto& b : s.data) b = static_cast<std::uint8_t>(rng());
  }
};

TEST(CoreAgainstUnicorn, RandomArmSequences) {
  Generator g(1234);
  int failures = 0;
  for (int round = 0; round < 600 && failures < 5; ++round) {
    Start s;
    g.fill(s);
    for (int i = 0; i < 24; ++i) s.code.push_back(g.any());
    for (int i = 0; i < 16; ++i) s.code.push_back(0xE1A00000);  // where branches may land
    s.steps = 24;
    if (!agree(s)) ++failures;
  }
}

// ---- random Thumb instructions ----------------------------------------------------------
// R0-R4 take results, R6 and R7 are bases, R5 a small even offset, SP points into the data.

struct ThumbGenerator : Generator {
  using Generator::Generator;
  std::uint32_t dst() { return pick(5); }
  std::uint32_t src() { return pick(8); }
  std::uint32_t tbase() { return 6 + pick(2); }
  std::uint32_t any() {
    switch (pick(16)) {
      case 0: {
        std::uint32_t op = pick(3);
        return (op << 11) | (bits(5) << 6) | (src() << 3) | dst();
      }                                                                                // shifts
      case 1: return 0x1800 | (bits(2) << 9) | (pick(8) << 6) | (src() << 3) | dst();  // add/sub
      case 2: return 0x2000 | (pick(4) << 11) | (dst() << 8) | bits(8);                // imm8
      case 3:
      case 4: {  // ALU
        std::uint32_t op = pick(16);
        return 0x4000 | (op << 6) | (src() << 3) | dst();
      }
      case 5: {  // hi regs
        std::uint32_t op = pick(3);
        std::uint32_t hs = pick(2) ? 8 + pick(5) : (pick(4) ? src() : 15);
        std::uint32_t hd = op == 1 ? pick(13) : (pick(2) ? 8 + pick(5) : dst());
        if (op != 1 && hd >= 5 && hd < 8) hd = dst();
        if (hd < 8 && hs < 8) hs = 8 + pick(5);
        return 0x4400 | (op << 8) | ((hd & 8) << 4) | (hs << 3) | (hd & 7);
      }
      case 6: return 0x4800 | (dst() << 8) | bits(8);                                      // LDR PC-rel
      case 7: return 0x5000 | (bits(2) << 10) | (5u << 6) | (tbase() << 3) | dst();        // reg offset
      case 8: return 0x5200 | (bits(2) << 10) | (5u << 6) | (tbase() << 3) | dst();        // halfword/signed
      case 9: return 0x6000 | (bits(2) << 11) | (bits(5) << 6) | (tbase() << 3) | dst();   // imm offset
      case 10: return 0x8000 | (bits(1) << 11) | (bits(5) << 6) | (tbase() << 3) | dst();  // halfword imm
      case 11: return 0x9000 | (bits(1) << 11) | (dst() << 8) | bits(8);                   // SP-relative
      case 12: return 0xA000 | (bits(1) << 11) | (dst() << 8) | bits(8);                   // ADD PC/SP
      case 13:
        return pick(2) ? (0xB000 | (bits(1) << 7) | bits(5))                            // ADD SP
                       : (0xB400 | (bits(1) << 11) | (bits(1) << 8) | (pick(31) + 1));  // PUSH/POP
      case 14: {                                                                        // LDMIA/STMIA
        std::uint32_t b = tbase();
        std::uint32_t list = (pick(31) + 1) & ~(1u << b);
        if (list == 0) list = 1;
        return 0xC000 | (bits(1) << 11) | (b << 8) | list;
      }
      default:  // branches
        return pick(2) ? (0xD000 | (pick(14) << 8) | ((pick(7) - 2) & 0xFF)) : (0xE000 | ((pick(7) - 2) & 0x7FF));
    }
  }
};

TEST(CoreAgainstUnicorn, RandomThumbSequences) {
  ThumbGenerator g(5678);
  int failures = 0;
  for (int round = 0; round < 600 && failures < 5; ++round) {
    Start s;
    s.thumb = true;
    g.fill(s);
    for (std::size_t i = 6; i < 8; ++i) s.r[i] = kBase + g.pick(64) * 4 - 128;
    s.r[5] = g.pick(16) * 4;
    std::vector<std::uint32_t> halves;
    for (int i = 0; i < 24; ++i) {
      std::uint32_t h = g.any();
      // POP must not pick the PC up, nor a base register.
      if ((h & 0xFE00) == 0xBC00) h &= ~0x01C0u;
      if ((h & 0xFF00) == 0xBC00 && (h & 0xFF) == 0) h |= 1;
      halves.push_back(h);
    }
    for (int i = 0; i < 32; ++i) halves.push_back(0x46C0);  // MOV R8, R8
    for (std::size_t i = 0; i + 1 < halves.size(); i += 2) s.code.push_back(halves[i] | (halves[i + 1] << 16));
    s.steps = 24;
    if (!agree(s)) ++failures;
  }
}

// ---- hand-picked sequences --------------------------------------------------------------

TEST(CoreAgainstUnicorn, HandPickedArm) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> code;
  };
  const Case cases[] = {
      {"flags from every shifter form at its edges",
       {0xE3A00001, 0xE1B01F80, 0xE1B02FA1, 0xE1B03FC1, 0xE1B04061, 0xE1B05021, 0xE1B06041, 0xE3A07020, 0xE1B08711,
        0xE1B09731, 0xE1B0A751, 0xE1B0B771}},
      {"RRX through the carry and ADC/SBC/RSC chains",
       {0xE3E00000, 0xE2900001, 0xE1A01060, 0xE0B12001, 0xE0D23000, 0xE0F34002, 0xE2745000}},
      {"multiply long, signed and unsigned, with accumulate",
       {0xE3E00002, 0xE3A01007, 0xE0C32190, 0xE0854190, 0xE0E54190, 0xE0A76190, 0xE0100190}},
      {"loads and stores: pre, post, writeback, byte, halfword, signed, unaligned word",
       {0xE5A80004, 0xE4191004, 0xE7D8200C, 0xE6C9300C, 0xE1D840B2, 0xE1F950D2, 0xE1D860F6, 0xE0C970B2, 0xE5D82001,
        0xE1D930D3}},
      {"LDM/STM in all four modes with writeback",
       {0xE8A8000F, 0xE9280030, 0xE8B900C0, 0xE939000F, 0xE898001E, 0xE9990003, 0xE8890081}},
      {"SWP and SWPB", {0xE1080091, 0xE1491092, 0xE1081093}},
      {"MRS and MSR of the flags", {0xE10F0000, 0xE328F20F, 0xE10F1000, 0xE3A02000, 0xE128F002, 0xE10F3000}},
      {"BL and MOV PC, LR return", {0xEB000001, 0xE3A00001, 0xEA000001, 0xE3A01002, 0xE1A0F00E, 0xE3A02003}},
      {"PC as an operand", {0xE1A0000F, 0xE28F1010, 0xE08F2000, 0xE59F3000}},
      {"banked registers through mode changes",
       {0xE3A08011, 0xE321F0D1, 0xE3A08022, 0xE3A0D033, 0xE321F0D2, 0xE3A0D044, 0xE321F0D3, 0xE1A00008, 0xE321F0D1,
        0xE1A01008, 0xE1A0200D, 0xE321F0D3, 0xE1A0300D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Generator g(42);
    Start s;
    g.fill(s);
    s.code = c.code;
    for (int i = 0; i < 8; ++i) s.code.push_back(0xE1A00000);
    s.steps = static_cast<unsigned>(c.code.size());
    agree(s);
  }
}

TEST(CoreAgainstUnicorn, HandPickedThumbAndInterworking) {
  // ARM: ADR R0 to the Thumb code (+1), BX R0; Thumb: some work, BL forward, BX back to ARM.
  const std::vector<std::uint32_t> interworking = {
      0xE28F0009,  // ADD R0, PC, #9: 0x40000010 | 1
      0xE12FFF10,  // BX R0
      0xE1A00000, 0xE1A00000,
      0x2107200A,  // Thumb @0x10: MOV R0, #10 ; MOV R1, #7
      0xF0001840,  // ADD R0, R0, R1 ; BL (first half)
      0x3001F801,  // BL (second half) to 0x1C ; ADD R0, #1 (jumped over)
      0x46C04778,  // @0x1C: BX PC (to ARM at 0x40000020) ; NOP
      0xE2800C01,  // ARM @0x20: ADD R0, R0, #256
      0xE1A00000, 0xE1A00000, 0xE1A00000,
  };
  Generator g(7);
  Start s;
  g.fill(s);
  s.code = interworking;
  s.steps = 9;
  s.reference_steps = 8;
  agree(s);

  const std::vector<std::uint32_t> formats = {
      0x40482001,  // MOV R0, #1 ; EOR R0, R1
      0x41084050,  // EOR R0, R2 ; ASR R0, R1 (the low half runs first)
      0x424843C8,  // MVN R0, R1 ; NEG R0, R1
      0x43484388,  // BIC R0, R1 ; MUL R0, R1
      0x0FC81A40,  // SUB R0, R0, R1 ; LSR R0, R1, #31
      0xB082B401,  // PUSH {R0} ; SUB SP, #8
      0xBC02B002,  // ADD SP, #8 ; POP {R1}
      0xA9019A00,  // LDR R2, [SP, #0] ; ADD R1, SP, #4
      0xC703A103,  // ADD R1, PC, #12 ; STMIA R7!, {R0, R1}
      0x5F7B5D72,  // LDRB R2, [R6, R5] ; LDSH R3, [R7, R5]
  };
  Start t;
  g.fill(t);
  t.thumb = true;
  t.r[5] = 4;
  t.r[6] = kBase;
  t.r[7] = kBase + 64;
  t.code = formats;
  for (int i = 0; i < 8; ++i) t.code.push_back(0x46C046C0);
  t.steps = 20;
  agree(t);
}

}  // namespace
