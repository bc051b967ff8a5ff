#include "arm_core.h"

namespace qsim {

// Thumb instructions run as the ARM instructions they stand for; branches, BL and SWI,
// which have no ARM equivalent of the same width, run here.
void ArmCore::execute_thumb(const PipelineSlot& slot) {
  std::uint32_t h = slot.word & 0xFFFF;
  std::uint32_t rd = h & 7, rs = (h >> 3) & 7, rb = rs, ro = (h >> 6) & 7;
  std::uint32_t arm = 0;
  switch (h >> 13) {
    case 0:
      if ((h >> 11) == 3) {                                           // add/subtract register or 3-bit immediate
        std::uint32_t op = (h & 0x0200) ? 0x00500000u : 0x00900000u;  // SUBS : ADDS
        arm = 0xE0000000u | op | (rs << 16) | (rd << 12) | ((h & 0x0400) ? (0x02000000u | ro) : ro);
      } else {  // move shifted register: MOVS Rd, Rs, <shift> #offset
        arm = 0xE1B00000u | (rd << 12) | (((h >> 6) & 0x1F) << 7) | (((h >> 11) & 3) << 5) | rs;
      }
      break;
    case 1: {  // MOV/CMP/ADD/SUB with an 8-bit immediate
      std::uint32_t r = (h >> 8) & 7, imm = h & 0xFF;
      static constexpr std::uint32_t kOps[4] = {0xE3B00000u, 0xE3500000u, 0xE2900000u, 0xE2500000u};
      arm = kOps[(h >> 11) & 3] | (r << 16) | (r << 12) | imm;
      if (((h >> 11) & 3) == 0) arm &= ~0x000F0000u;
      if (((h >> 11) & 3) == 1) arm &= ~0x0000F000u;
      break;
    }
    case 2:
      if ((h >> 10) == 0x10) {  // ALU operations
        std::uint32_t base = (rd << 16) | (rd << 12);
        switch ((h >> 6) & 0xF) {
          case 0x0: arm = 0xE0100000u | base | rs; break;                    // ANDS
          case 0x1: arm = 0xE0300000u | base | rs; break;                    // EORS
          case 0x2: arm = 0xE1B00010u | (rd << 12) | (rs << 8) | rd; break;  // LSLS Rd, Rd, Rs
          case 0x3: arm = 0xE1B00030u | (rd << 12) | (rs << 8) | rd; break;  // LSRS
          case 0x4: arm = 0xE1B00050u | (rd << 12) | (rs << 8) | rd; break;  // ASRS
          case 0x5: arm = 0xE0B00000u | base | rs; break;                    // ADCS
          case 0x6: arm = 0xE0D00000u | base | rs; break;                    // SBCS
          case 0x7: arm = 0xE1B00070u | (rd << 12) | (rs << 8) | rd; break;  // RORS
          case 0x8: arm = 0xE1100000u | (rd << 16) | rs; break;              // TST
          case 0x9: arm = 0xE2700000u | (rs << 16) | (rd << 12); break;      // NEG: RSBS Rd, Rs, #0
          case 0xA: arm = 0xE1500000u | (rd << 16) | rs; break;              // CMP
          case 0xB: arm = 0xE1700000u | (rd << 16) | rs; break;              // CMN
          case 0xC: arm = 0xE1900000u | base | rs; break;                    // ORRS
          case 0xD: arm = 0xE0100090u | (rd << 16) | (rd << 8) | rs; break;  // MULS Rd, Rs, Rd
          case 0xE: arm = 0xE1D00000u | base | rs; break;                    // BICS
          default: arm = 0xE1F00000u | (rd << 12) | rs; break;               // MVNS
        }
      } else if ((h >> 10) == 0x11) {  // high-register operations and BX
        std::uint32_t hd = rd | ((h >> 4) & 8), hs = (h >> 3) & 0xF;
        switch ((h >> 8) & 3) {
          case 0: arm = 0xE0800000u | (hd << 16) | (hd << 12) | hs; break;  // ADD
          case 1: arm = 0xE1500000u | (hd << 16) | hs; break;               // CMP
          case 2: arm = 0xE1A00000u | (hd << 12) | hs; break;               // MOV
          default: arm = 0xE12FFF10u | hs; break;                           // BX
        }
      } else if ((h >> 11) == 0x09) {  // LDR Rd, [PC, #imm]: the PC word-aligned
        pc_operand_ &= ~3u;
        arm = 0xE59F0000u | (((h >> 8) & 7) << 12) | ((h & 0xFF) << 2);
      } else if (h & 0x0200) {  // STRH/LDRH/LDSB/LDSH with a register offset
        static constexpr std::uint32_t kForms[4] = {0x000000B0u, 0x001000D0u, 0x001000B0u, 0x001000F0u};
        arm = 0xE1800000u | kForms[(h >> 10) & 3] | (rb << 16) | (rd << 12) | ro;
      } else {  // STR/STRB/LDR/LDRB with a register offset
        arm = 0xE7800000u | ((h & 0x0800) ? 0x00100000u : 0u) | ((h & 0x0400) ? 0x00400000u : 0u) | (rb << 16) |
              (rd << 12) | ro;
      }
      break;
    case 3: {  // STR/LDR/STRB/LDRB with a 5-bit immediate offset
      bool byte = h & 0x1000;
      std::uint32_t offset = ((h >> 6) & 0x1F) << (byte ? 0 : 2);
      arm = 0xE5800000u | (byte ? 0x00400000u : 0u) | ((h & 0x0800) ? 0x00100000u : 0u) | (rb << 16) | (rd << 12) |
            offset;
      break;
    }
    case 4:
      if (h & 0x1000) {  // SP-relative load/store
        arm = 0xE58D0000u | ((h & 0x0800) ? 0x00100000u : 0u) | (((h >> 8) & 7) << 12) | ((h & 0xFF) << 2);
      } else {  // STRH/LDRH with a 5-bit immediate offset (in halfwords)
        std::uint32_t offset = ((h >> 6) & 0x1F) << 1;
        arm = 0xE1C000B0u | ((h & 0x0800) ? 0x00100000u : 0u) | (rb << 16) | (rd << 12) | ((offset >> 4) << 8) |
              (offset & 0xF);
      }
      break;
    case 5:
      if (!(h & 0x1000)) {  // ADD Rd, PC|SP, #imm (the PC word-aligned)
        if (!(h & 0x0800)) pc_operand_ &= ~3u;
        arm = 0xE2800F00u | ((h & 0x0800) ? (13u << 16) : (15u << 16)) | (((h >> 8) & 7) << 12) | (h & 0xFF);
      } else if ((h & 0x0F00) == 0x0000) {  // ADD/SUB SP, #imm
        arm = ((h & 0x80) ? 0xE24DDF00u : 0xE28DDF00u) | (h & 0x7F);
      } else if ((h & 0x0600) == 0x0400) {  // PUSH {list, LR} / POP {list, PC}
        std::uint32_t list = h & 0xFF;
        if (h & 0x0800)
          arm = 0xE8BD0000u | list | ((h & 0x0100) ? 0x8000u : 0u);
        else
          arm = 0xE92D0000u | list | ((h & 0x0100) ? 0x4000u : 0u);
      } else {
        undefined(slot);
        return;
      }
      break;
    case 6:
      if (!(h & 0x1000)) {  // STMIA/LDMIA Rb!, {list}
        arm = 0xE8A00000u | ((h & 0x0800) ? 0x00100000u : 0u) | (((h >> 8) & 7) << 16) | (h & 0xFF);
        break;
      }
      {
        unsigned condition = (h >> 8) & 0xF;
        if (condition == 0xF) {
          take_exception(0x08, cpsr_bits::kSupervisor, slot.address + 2);  // SWI
        } else if (condition == 0xE) {
          undefined(slot);
        } else if (condition_passes(condition)) {
          std::uint32_t offset = (h & 0xFF) << 1;
          if (offset & 0x100) offset |= 0xFFFFFE00u;
          write_pc(pc_operand_ + offset);
        }
      }
      return;
    default:
      switch ((h >> 11) & 3) {
        case 0: {  // B
          std::uint32_t offset = (h & 0x7FF) << 1;
          if (offset & 0x800) offset |= 0xFFFFF000u;
          write_pc(pc_operand_ + offset);
          return;
        }
        case 2: {  // BL, first half: LR = PC + (offset << 12)
          std::uint32_t offset = (h & 0x7FF) << 12;
          if (offset & 0x400000) offset |= 0xFF800000u;
          regs_.r[14] = pc_operand_ + offset;
          return;
        }
        case 3: {  // BL, second half: branch to LR + (offset << 1), LR = next instruction | 1
          std::uint32_t target = regs_.r[14] + ((h & 0x7FF) << 1);
          regs_.r[14] = (slot.address + 2) | 1;
          write_pc(target);
          return;
        }
        default: undefined(slot); return;
      }
  }
  execute_arm(arm, slot);
}

}  // namespace qsim
