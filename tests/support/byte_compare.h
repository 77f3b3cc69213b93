// Comparison of byte buffers (flash images, EFUSE and EEPROM contents) for
// tests. gtest prints the first 32 elements of two vectors that differ, which
// for a 64 KiB image says nothing about where they differ; this names the
// first differing offset and shows the bytes around it in both buffers.
//
//   EXPECT_SAME_BYTES(bench.Flash(), image) << "after the update";
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

namespace byte_compare_detail {

constexpr size_t kContext = 8;  // bytes shown on each side of the first difference

inline std::string Hex(size_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zX", value);
  return text;
}

// The bytes from..to of `bytes` in hex, the one at `mark` in brackets; "--" past its end.
inline std::string Row(const std::vector<uint8_t>& bytes, size_t from, size_t to, size_t mark) {
  std::string row;
  for (size_t at = from; at < to; ++at) {
    char cell[8];
    if (at < bytes.size()) {
      std::snprintf(cell, sizeof cell, at == mark ? "[%02X]" : " %02X ", bytes[at]);
    } else {
      std::snprintf(cell, sizeof cell, at == mark ? "[--]" : " -- ");
    }
    row += cell;
  }
  return row;
}

}  // namespace byte_compare_detail

inline ::testing::AssertionResult SameBytes(const char* actualExpr, const char* expectedExpr,
                                            const std::vector<uint8_t>& actual,
                                            const std::vector<uint8_t>& expected) {
  namespace d = byte_compare_detail;
  const size_t common = std::min(actual.size(), expected.size());
  size_t first = common;
  size_t last = 0;
  size_t differing = 0;
  for (size_t at = 0; at < common; ++at) {
    if (actual[at] == expected[at]) continue;
    if (differing++ == 0) first = at;
    last = at;
  }
  if (differing == 0 && actual.size() == expected.size()) return ::testing::AssertionSuccess();

  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << actualExpr << " and " << expectedExpr << " differ";
  if (actual.size() != expected.size()) {
    failure << " in size (" << actual.size() << " and " << expected.size() << " bytes)";
  }
  if (differing != 0) {
    failure << ": " << differing << " of the first " << common << " bytes, first at offset "
            << d::Hex(first) << ", last at " << d::Hex(last);
  } else {
    failure << "; the shorter is the start of the longer";
  }
  const size_t from = first >= d::kContext ? first - d::kContext : 0;
  const size_t to = std::min(first + d::kContext + 1, std::max(actual.size(), expected.size()));
  // The names padded to one width, so that the two rows line up.
  std::string left = actualExpr, right = expectedExpr;
  const size_t width = std::max(left.size(), right.size());
  left.resize(width, ' ');
  right.resize(width, ' ');
  failure << "\n  from offset " << d::Hex(from) << ":\n    " << left << ": "
          << d::Row(actual, from, to, first) << "\n    " << right << ": "
          << d::Row(expected, from, to, first);
  return failure;
}

}  // namespace testing_support

#define EXPECT_SAME_BYTES(actual, expected) \
  EXPECT_PRED_FORMAT2(::testing_support::SameBytes, actual, expected)
#define ASSERT_SAME_BYTES(actual, expected) \
  ASSERT_PRED_FORMAT2(::testing_support::SameBytes, actual, expected)
