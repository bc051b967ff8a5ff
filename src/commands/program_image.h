#ifndef QUILLOX_COMMANDS_PROGRAM_IMAGE_H
#define QUILLOX_COMMANDS_PROGRAM_IMAGE_H

// PROGRAM file[@addr] [verify] [reset] [nochecksum] [gpnvm=N]: writes an ELF,
// Intel HEX or binary image into the board: its parts in flash banks through
// the banks' on-chip drivers, the NOR flash agent or the chip's flash scan
// chains (only the sectors or pages that differ; in a NOR sector or a chain
// flash page the bytes the image does not give keep their contents), its parts
// in RAM into RAM. A binary file goes to addr, or without
// one to the base of the board's first flash bank. Every part is checked
// against the board's memory map before anything is written: a part in no
// region, or in a rom or io region, is refused.
//   verify      check every sector or page of the image again afterwards (CRC
//               or read back) and read RAM parts back; a difference sets the
//               check-failed flag (status 2)
//   reset       reset the board afterwards (as RESET), so the program runs
//   nochecksum  LPC2000: write the word at 0x14 as the image has it
//   gpnvm=N     AT91SAM7: set GPNVM bit N once the pages are written

#include "commands/context.h"
#include "operands/tokens.h"

namespace quillox {

Status cmd_program(CommandContext& context, CommandArgs args);

}  // namespace quillox

#endif
