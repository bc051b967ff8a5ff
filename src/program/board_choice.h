#ifndef QUILLOX_PROGRAM_BOARD_CHOICE_H
#define QUILLOX_PROGRAM_BOARD_CHOICE_H

// The -b option: a board file, or a board's name looked up among the board
// folders (the installed share/quillox/boards beside the program, then the
// source tree's boards/ for a program built in it or run from it).

#include <string>

#include "base/result.h"
#include "board/board.h"

namespace quillox {

// A value with a slash or backslash, or one ending in ".toml", is a file;
// anything else is a board's name. The board is read and checked whole.
Expected<Board> choose_board(const std::string& value);

// One line per board found in the board folders, sorted by name: the name,
// then its description ("name  description\n"); a file that does not read
// says why in place of a description.
std::string list_boards();

}  // namespace quillox

#endif
