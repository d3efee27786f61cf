#include <gtest/gtest.h>

#include "support/console.h"
#include "support/text.h"

int main(int argc, char** argv) {
  quorvel::UseUserLocale();
  // Modes run in-process report progress; keep it out of the test log unless
  // a test captures it itself.
  static std::string progress;
  quorvel::console::CaptureOutput(&progress);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
