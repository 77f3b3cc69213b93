// The result of a console run as one JSON object, for scripts and test
// systems that read standard output with a JSON parser (--json).
#pragma once

#include <cstdint>
#include <string>

#include "app/console_run.h"

// One line: the object followed by "\n".
std::string JsonReport(const ConsoleRun& run, uint32_t resultCode, int exitStatus);

// {"program": "ambrevo", "version": ...}, the answer to --json --version.
std::string JsonVersion();
