// The simulator's protocol input: any request stream applied to a board, in
// two pieces as a socket may split it, the core running in between. Every 'R' gets exactly one '0' or '1',
// and nothing after a 'Q' is taken.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bitbang_protocol.h"
#include "board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  qsim::BoardOptions options;
  options.still = (data[0] & 1) != 0;
  options.never_halt = (data[0] & 2) != 0;
  qsim::Board board(options);
  const char* requests = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  const std::size_t split = length == 0 ? 0 : data[0] % (length + 1);

  std::string replies;
  std::size_t taken = 0;
  bool quit = false;
  for (const auto& [offset, piece] : {std::pair{std::size_t{0}, split}, std::pair{split, length - split}}) {
    if (quit) break;
    const qsim::BitbangResult result = qsim::apply_bitbang(board, requests + offset, piece, replies);
    if (result.consumed > piece) __builtin_trap();
    if (!result.quit && result.consumed != piece) __builtin_trap();
    taken += result.consumed;
    quit = result.quit;
    // The core runs between two pieces, as the server lets it between reads.
    board.run_core(std::uint64_t{data[0]} * 16);
  }

  std::size_t reads = 0;
  for (std::size_t i = 0; i < taken; ++i) reads += requests[i] == 'R' ? 1 : 0;
  if (replies.size() != reads) __builtin_trap();
  for (char reply : replies) {
    if (reply != '0' && reply != '1') __builtin_trap();
  }
  return 0;
}
