// Writing a device's data image to the dump file the user named.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Reporter;

// Creates the missing folders of the path, then writes the image as raw bytes
// or as hex text. A dump that cannot be written is a failed command, not a
// silent one: it prints a red line, reports 41530 to `reporter` and returns 0.
int WriteDumpFile(Reporter& reporter, const std::string& path, const std::vector<uint8_t>& image,
                  bool asText);
