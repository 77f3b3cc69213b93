// The hub location as the production record shows it.
#include "devices/write_record.h"

#include <gtest/gtest.h>

TEST(WriteRecordTest, LocationReadsAsBusThenPortPath) {
  struct Case {
    uint32_t bus;
    uint32_t path;
    const char* text;
  } cases[] = {{2, 1, "2-1"},
               {1, 0x0103, "1-1.3"},
               {3, 0x01020304, "3-1.2.3.4"},
               {4, 0x0A00, "4-10.0"},
               {7, 0, "7"}};
  for (const Case& c : cases) EXPECT_EQ(FormatHubLocation(c.bus, c.path), c.text) << c.text;
}
