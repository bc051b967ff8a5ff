#include "commands/chain_commands.h"

#include <string>
#include <vector>

#include "chain/chain_scan.h"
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

}  // namespace

int cmd_scan(CommandContext& context, CommandArgs /*args*/) { return report(context, scan(context)); }

}  // namespace quillox
