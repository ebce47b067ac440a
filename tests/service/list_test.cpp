// `service list` against the sample services.
#include <gtest/gtest.h>

#include <string>

#include "service_platform.h"

namespace {

TEST(ListTest, EveryServiceWithIndexAndDescriptorAndNothingElse) {
  servicetest::ServicePlatform platform;
  for (const char* extra : {"", "-h"}) {  // words after "list" change nothing
    const testsupport::RunResult result = platform.run({"list", extra});
    ASSERT_TRUE(result.status.exited);
    EXPECT_EQ(result.status.code, 0);
    EXPECT_EQ(result.out,
              "Found 3 services:\n0\tcalc: [demo.ICalculator]\n1\techo: [demo.IEcho]\n"
              "2\tmute: []\n");
    EXPECT_EQ(result.err, "");
  }
}

// Indexes go on past one digit, unpadded, in the manager's order.
TEST(ListTest, IndexesRunFromZeroInTheManagersOrder) {
  servicetest::ServicePlatform platform({"--extra", "11"}, 14);
  std::string expected = "Found 14 services:\n0\tcalc: [demo.ICalculator]\n1\techo: [demo.IEcho]\n";
  const char* extras[] = {"0", "1", "10", "2", "3", "4", "5", "6", "7", "8", "9"};
  for (unsigned int i = 0; i < 11; ++i) {
    expected += std::to_string(i + 2) + "\textra-" + extras[i] + ": [demo.IExtra]\n";
  }
  expected += "13\tmute: []\n";
  EXPECT_EQ(platform.run({"list"}).out, expected);
}

}  // namespace
