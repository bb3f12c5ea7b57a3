// The palette program's command line: what it refuses before it reads a single point.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/child_process.h"

namespace ot {
namespace {

// OT_BUILD_DIR must be set to the build folder, with the program already in place at this path
// below it.
std::filesystem::path paletteProgram() {
  return std::filesystem::path(std::getenv("OT_BUILD_DIR")) / "share/orvale-tamrik/SplatPipeline/bin/sog-palette";
}

TEST(SogPaletteProgramTest, RefusesArgumentsItCannotHonour) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Each range case keeps the other arguments valid, so only the limit it names can be reported.
  // "-1" fails earlier, while the arguments are read, because from_chars accepts no minus sign for
  // an unsigned value.
  const Case cases[] = {
      {{"--dimensions", "3", "--clusters", "4", "--rounds", "0"}, "Error: --rounds must be between 1 and 1000.\n"},
      {{"--dimensions", "3", "--clusters", "4", "--rounds", "1001"}, "Error: --rounds must be between 1 and 1000.\n"},
      {{"--dimensions", "3", "--clusters", "4", "--rounds", "-1"}, "Error: --rounds needs a whole number, not \"-1\".\n"},
      {{"--dimensions", "0", "--clusters", "4"}, "Error: --dimensions must be between 1 and 1024.\n"},
      {{"--dimensions", "3", "--clusters", "0"}, "Error: --clusters must be between 1 and 65536.\n"},
      {{"--dimensions", "3", "--clusters", "4", "--seed"}, "Error: --seed needs a value.\n"},
  };
  for (const auto& c : cases) {
    ChildProcessOptions options;
    options.executable = paletteProgram();
    options.arguments = c.arguments;
    auto child = ChildProcess::start(options);
    const auto status = child.wait();
    EXPECT_EQ(status.exitCode, 1) << c.error;
    // The whole of standard error is compared, so a second line would fail too. Standard output
    // stays empty because main parses its arguments before it reads points or writes a palette.
    EXPECT_EQ(child.standardError(), c.error);
    EXPECT_TRUE(child.standardOutput().empty()) << c.error;
  }
}

}  // namespace
}  // namespace ot
