// Which byte pairs are vendor tags, written out once as known answers, for
// every copy of the rule to be held against: the program's flows, the hub
// library, the bench's hub model and the fault campaign each carry their own.
#pragma once

#include <cstdint>

namespace testing_support {

struct TagPairCase {
  uint8_t first;
  uint8_t second;
  bool firmwareTag;  // the hub boots a flash with this pair at a tag position
  bool vendorTag;    // it also marks the vendor block of an EFUSE or EEPROM image
};

inline constexpr TagPairCase kTagPairCases[] = {
    {0x55, 0xAA, true, true},
    {0xAA, 0x55, true, true},
    {0x3C, 0xC3, true, false},
    // The firmware pair turned round, the others doubled or mixed.
    {0xC3, 0x3C, false, false},
    {0x55, 0x55, false, false},
    {0xAA, 0xAA, false, false},
    {0x3C, 0x3C, false, false},
    {0xC3, 0xC3, false, false},
    {0x55, 0xC3, false, false},
    {0x3C, 0xAA, false, false},
    {0xAA, 0xC3, false, false},
    // One bit away from a pair, in either byte.
    {0x54, 0xAA, false, false},
    {0x55, 0xAB, false, false},
    {0xAB, 0x55, false, false},
    {0xAA, 0x54, false, false},
    {0x3D, 0xC3, false, false},
    {0x3C, 0xC2, false, false},
    // Erased and cleared flash.
    {0xFF, 0xFF, false, false},
    {0x00, 0x00, false, false},
};

}  // namespace testing_support
