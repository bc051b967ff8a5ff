#include "commands/chain_commands.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "chain/chain_scan.h"
#include "chain/svf_player.h"
#include "chain/xsvf_player.h"
#include "commands/outcome.h"

namespace quillox {

namespace {

Status scan(CommandContext& context) {
  Session& session = context.session;
  const Board& board = session.board;
  const bool named = board.check_chain;
  const ChainFindings findings = find_chain(session.tap, named ? &board.chain : nullptr);
  if (session.tap.link_failed()) return adapter_error("");
  if (!findings.failure.empty()) return command_error("SCAN: " + findings.failure + ".");
  Output& out = session.out;
  out.stdout_write(describe_chain(findings));
  const std::vector<std::string> differences = compare_with_board(findings, board);
  if (differences.empty()) {
    out.stdout_write("The chain is the one of board " + board.name + ".\n");
    return {};
  }
  if (!named) {
    out.stdout_write(
        "This is not the simulated board's chain. A board file for it (quillox -b FILE) lists its TAPs, "
        "TDI to TDO:\n" +
        board_file_lines(findings));
    return {};
  }
  for (const std::string& difference : differences) out.stdout_write("Differs: " + difference + ".\n");
  return check_failed_error("SCAN: the chain is not the one of board " + board.name + ".");
}

// The bits around one TAP of the board's chain: those nearer TDO make the
// header, those nearer TDI the trailer.
Expected<SvfPadding> padding_for(const Board& board, const std::string& tap_name, const char* command) {
  SvfPadding padding;
  padding.from_chain = true;
  std::size_t found = board.chain.size();
  std::string names;
  for (std::size_t k = 0; k < board.chain.size(); ++k) {
    if (board.chain[k].name == tap_name) found = k;
    names += (k == 0 ? "" : ", ") + board.chain[k].name;
  }
  if (found == board.chain.size()) {
    return usage_error(format_text("%s: board %s has no TAP named %s (its TAPs: %s)", command, board.name.c_str(),
                                   tap_name.c_str(), names.c_str()));
  }
  for (std::size_t k = 0; k < board.chain.size(); ++k) {
    if (k > found) {
      padding.ir_header += board.chain[k].ir_length;
      ++padding.dr_header;
    } else if (k < found) {
      padding.ir_trailer += board.chain[k].ir_length;
      ++padding.dr_trailer;
    }
  }
  return padding;
}

Status play(CommandContext& context, CommandArgs args, bool binary) {
  SvfPadding padding;
  if (args.size() == 2) {
    Expected<SvfPadding> chosen = padding_for(context.session.board, args[1], binary ? "XSVF" : "SVF");
    if (!chosen) return chosen.take_error();
    padding = *chosen;
  }
  std::ifstream file(args[0], std::ios::binary);
  if (!file) return command_error(format_text("Cannot open %s (%s)", args[0].c_str(), std::strerror(errno)));
  return binary ? play_xsvf(context.tap(), file, args[0], padding) : play_svf(context.tap(), file, args[0], padding);
}

}  // namespace

Status cmd_svf(CommandContext& context, CommandArgs args) { return play(context, args, false); }

Status cmd_xsvf(CommandContext& context, CommandArgs args) { return play(context, args, true); }

Status cmd_scan(CommandContext& context, CommandArgs /*args*/) { return scan(context); }

}  // namespace quillox
