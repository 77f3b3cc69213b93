// The options that go before the command, and where the command begins.
#include "app/leading_options.h"

#include <gtest/gtest.h>

namespace {

TEST(LeadingOptionsTest, SplitsOptionsFromTheCommandAsTyped) {
  struct Case {
    const char* line;
    bool list, json, hasAt;
    const char* at;
    const char* command;
    const char* error;
  };
  const Case cases[] = {
      {"-w fw.bin", false, false, false, "", "-w fw.bin", ""},
      {"--json -w  fw.bin", false, true, false, "", "-w  fw.bin", ""},
      {"--at 2-1.4 --json -r out.bin", false, true, true, "2-1.4", "-r out.bin", ""},
      {"--json --at 1-3 -v a b.bin", false, true, true, "1-3", "-v a b.bin", ""},
      {"--list", true, false, false, "", "", ""},
      {"--list --json", true, true, false, "", "", ""},
      // Everything after the command's file option is the file, options included.
      {"-r out.bin --json", false, false, false, "", "-r out.bin --json", ""},
      {"--list -e", true, false, false, "", "-e", "--list takes no command"},
      {"--list --at 2-1 ", true, false, true, "2-1", "",
       "--list lists every hub; --at goes with a command"},
      {"--at", false, false, true, "", "", "--at needs a location, such as 2-1.4"},
      {"--jsn -w x", false, false, false, "", "-w x", "--jsn is not an option"},
      {"", false, false, false, "", "", ""},
  };
  for (const Case& c : cases) {
    const LeadingOptions o = SplitLeadingOptions(c.line);
    EXPECT_EQ(o.list, c.list) << c.line;
    EXPECT_EQ(o.json, c.json) << c.line;
    EXPECT_EQ(o.hasAt, c.hasAt) << c.line;
    EXPECT_EQ(o.at, c.at) << c.line;
    EXPECT_EQ(o.command, c.command) << c.line;
    EXPECT_EQ(o.error, c.error) << c.line;
    EXPECT_FALSE(o.version) << c.line;
  }
  EXPECT_TRUE(SplitLeadingOptions("--json --version").version);
}

}  // namespace
