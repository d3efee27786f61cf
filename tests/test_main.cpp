#include <gtest/gtest.h>

#include "support/text.h"

int main(int argc, char** argv) {
  quorvel::UseUserLocale();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
