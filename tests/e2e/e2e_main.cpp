#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!e2e::Configure(argc, argv)) return 2;
  return RUN_ALL_TESTS();
}
