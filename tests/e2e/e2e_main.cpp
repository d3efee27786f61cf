#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // CTest reads the list of cases without naming a program.
  if (!GTEST_FLAG_GET(list_tests) && !e2e::Configure(argc, argv)) return 2;
  return RUN_ALL_TESTS();
}
