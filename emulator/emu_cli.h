// qshub-emu: create, show, change and dump emulated benches. A library of its own, apart from
// the tool's main(), so that tests run the same code as the tool.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qshub::emu {

// Runs one qshub-emu command (args without the program name). Returns the exit status:
// 0 done, 1 the command failed, 2 usage error.
int RunEmuCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qshub::emu
