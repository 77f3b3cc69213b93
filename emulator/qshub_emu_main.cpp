/*
 * Runs RunEmuCli on the command-line arguments; its result becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "emulator/emu_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qshub::emu::RunEmuCli(args, std::cout, std::cerr);
}
