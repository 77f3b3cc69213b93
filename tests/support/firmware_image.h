// Firmware images for tests (hub code, scaler code, EFUSE blocks), and the IC
// profile that describes the vendor block of the hub images that carry one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// An image of `size` bytes with a counting pattern, `version` big-endian at
// 9..10 and, unless `tagOffset` is negative, the tag pair 0x55 0xAA there.
// No other block start holds a tag pair.
std::vector<uint8_t> FirmwareImage(uint32_t size, uint16_t version, int64_t tagOffset);

// Images with a vendor block: 64 KiB of code whose last 256-byte block is the
// vendor block; the tag pair opens it.
constexpr uint32_t kHubCodeSize = 0x10000;
constexpr uint32_t kVendorBlock = kHubCodeSize - 256;

// Vendor information at `at`: `version` big-endian at 2..3, the config byte
// at 8 and from 9 on the string area: manufacturer, product and `serial`.
void WriteVendorInfo(std::vector<uint8_t>& image, uint32_t at, uint16_t version,
                     const std::string& serial);

// A firmware image with its tag and vendor block; the same vendor
// information also stands at the start, where it is read while the vendor
// block is not known.
std::vector<uint8_t> HubImage(uint16_t version, const std::string& serial = "123456789ABC");

// A profile whose vendor block holds the version at 2..3 and the string area
// from 9 on, its length taken from the config byte at 8; `vendorExtra` adds
// lines to "Vendor Info M1".
std::string MultiHubProfile(const std::string& vendorExtra = "");
constexpr const char* kMultiHubIcName = "VEK8000";

// A hub that runs such an image reports its version from byte 2 of the
// vendor block, and carries the serial of the image (in other case).
constexpr const char* kHubVersionAddr = "0xFF02";
constexpr const char* kHubSerial = "123456789abc";

// A zero-filled image of `length` bytes with the tag pair `first`, `second` at
// `tagAt` (none when negative), as the EFUSE image check looks for it.
std::vector<uint8_t> ZeroImageWithTag(uint32_t length, int tagAt, uint8_t first = 0x55,
                                      uint8_t second = 0xAA);

// Scaler code of `length` bytes; with `userTag` (and room for it) the user-code
// tag 0xAA 0x55 stands at 0xF8FE. Its filler repeats every 256 bytes, so every
// page starts with the same byte.
std::vector<uint8_t> ScalerCodeImage(uint32_t length, bool userTag);

// The same with a filler that differs from page to page, so that a page
// stored at the wrong address shows.
std::vector<uint8_t> ScalerCodeImageWithDistinctPages(uint32_t length, bool userTag);

}  // namespace testing_support
