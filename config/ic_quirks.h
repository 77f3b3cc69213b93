// What sets one hub IC apart from the rest of its medium. The profile names
// the IC ("Ic Name"); the flows and the image codec ask this table by that
// name instead of comparing names of their own, so every chip's exceptions
// are found here. Names match exactly, as the profile spells them.
#pragma once

#include <string_view>

enum class IcQuirk {
  // ROM code that starts by itself (not through a firmware reset) refuses
  // flash reads until the host clears the read gate in hub memory; a flash
  // read in ROM code opens it first.
  kRomCodeReadGate,
  // The EFUSE image holds two 40-byte images, the second for hubs whose
  // selector byte is 4 or more; a read fills both halves and sets the
  // checksum byte.
  kTwoEfuseImages,
  // The string area's config address is where the area ends; on other ICs it
  // holds the byte that gives the area's length.
  kConfigAddrEndsStringArea,
  // From firmware version 0x0110 on, the last 16 bytes of the string area
  // hold other data and are no part of it.
  kStringAreaShortFromV0110,
};

struct IcQuirkEntry {
  std::string_view icName;
  IcQuirk quirk;
};

inline constexpr IcQuirkEntry kIcQuirks[] = {
    {"VEK8640", IcQuirk::kRomCodeReadGate},
    {"VEK8630Merge", IcQuirk::kTwoEfuseImages},
    {"VEK8630", IcQuirk::kConfigAddrEndsStringArea},
    {"VEK8632", IcQuirk::kConfigAddrEndsStringArea},
    {"VEK8630E", IcQuirk::kConfigAddrEndsStringArea},
    {"VEK8630Merge", IcQuirk::kConfigAddrEndsStringArea},
    {"VEK8640", IcQuirk::kConfigAddrEndsStringArea},
    {"VEK8620", IcQuirk::kStringAreaShortFromV0110},
};

constexpr bool IcHasQuirk(std::string_view icName, IcQuirk quirk) {
  for (const IcQuirkEntry& entry : kIcQuirks) {
    if (entry.icName == icName && entry.quirk == quirk) return true;
  }
  return false;
}
