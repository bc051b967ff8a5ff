#include "program/program.h"

int main(int argc, char** argv) { return quillox::run_program(argc, argv); }
