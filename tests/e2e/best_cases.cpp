// "--best" end to end: COMPRESS and the update write smaller streams than
// without it, and the program's own DECOMPRESS gives the same bytes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/archive_checker.h"

namespace {

using quorvel::test::BigfArchive;
using quorvel::test::CheckArchive;

// A small shape-like file: the "SHPI" header, then rows of a noisy gradient
// with a tile repeated across them and a flat band, as textures have.
std::string ShapeLike() {
  std::string bytes = "SHPI";
  bytes += std::string("\x00\x00\x01\x00\x01\x00\x00\x00GIMXimg0\x18\x00\x00\x00", 20);
  uint32_t state = 12345;
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      state = state * 1103515245u + 12345u;
      const int noise = static_cast<int>(state >> 29);
      const bool flat = y >= 40 && y < 56;
      const bool tile = (x / 16 + y / 16) % 2 == 0;
      const int value = flat ? 200 : tile ? (x % 16) * 9 + (y % 16) : x + y + noise;
      bytes += static_cast<char>(value);
      bytes += static_cast<char>(value / 2);
      bytes += static_cast<char>(flat ? 0 : noise);
      bytes += '\xFF';
    }
  }
  return bytes;
}

// The length of the stream at the start of `bytes`, walked command by
// command.
size_t StreamLength(const std::string& bytes) {
  size_t at = 5;
  while (at < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[at]);
    if (b < 0x80) {
      at += 2 + (b & 3);
    } else if (b < 0xC0) {
      at += 3 + (at + 1 < bytes.size() ? static_cast<uint8_t>(bytes[at + 1]) >> 6 : 0);
    } else if (b < 0xE0) {
      at += 4 + (b & 3);
    } else if (b < 0xFC) {
      at += 1 + ((b & 0x1F) + 1u) * 4;
    } else {
      return at + 1 + (b & 3);
    }
  }
  return 0;  // no end command
}

// The stored data of the archive's entry `name`.
std::string EntryData(const std::string& archive, const std::string& name) {
  for (const auto& entry : CheckArchive(archive).entries) {
    if (entry.name == name) return entry.data;
  }
  return {};
}

TEST(Best, CompressMakesSmallerStreamsOfTheSameBytes) {
  const std::string shape = ShapeLike();
  e2e::Scratch scratch;
  scratch.Write("rules.fsh", shape);
  scratch.Write("best.fsh", shape);
  scratch.Write("BEST.txt", shape);
  ASSERT_EQ(scratch.Run({"COMPRESS", "rules.fsh"}).status, 0);
  // Any case of the option; it counts for every file of the run.
  const e2e::RunResult run = scratch.Run({"--BEST", "COMPRESS", "best.fsh", "BEST.txt"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "Compressing best.fsh\nCompressing BEST.txt\n");

  const std::string rules = scratch.Read("rules.fsh");
  const std::string best = scratch.Read("best.fsh");
  EXPECT_EQ(best.substr(0, 5), rules.substr(0, 5));  // 10 FB and the length
  EXPECT_LT(StreamLength(best), StreamLength(rules) * 9 / 10);
  // Each file ends where its stream ends.
  EXPECT_EQ(StreamLength(rules), rules.size());
  EXPECT_EQ(StreamLength(best), best.size());
  EXPECT_EQ(scratch.Read("BEST.txt"), best);

  ASSERT_EQ(scratch.Run({"DECOMPRESS", "rules.fsh", "best.fsh", "BEST.txt"}).status, 0);
  for (const char* name : {"rules.fsh", "best.fsh", "BEST.txt"}) EXPECT_EQ(scratch.Read(name), shape) << name;
}

// Both kinds of compressed entry: one replacing a compressed entry in place,
// one appended under "+".
TEST(Best, UpdateStoresSmallerStreamsOfTheSameBytes) {
  const std::string shape = ShapeLike();
  const std::string old = BigfArchive({{"old.fsh", std::string("\x10\xFB\x00\x00\x02\xFE\x53\x48", 8)}});
  e2e::Scratch scratch;
  scratch.Write("RULES.viv", old);
  scratch.Write("BEST.viv", old);
  scratch.Write("old.fsh", shape);
  scratch.Write("new.fsh", shape);
  ASSERT_EQ(scratch.Run({"RULES.viv", "old.fsh", "+new.fsh"}).status, 0);
  const e2e::RunResult run = scratch.Run({"--best", "BEST.viv", "old.fsh", "+new.fsh"});
  ASSERT_EQ(run.status, 0) << run.output;

  const std::string rules = scratch.Read("RULES.viv");
  const std::string best = scratch.Read("BEST.viv");
  ASSERT_TRUE(CheckArchive(best).ok()) << CheckArchive(best).problem;
  for (const char* name : {"old.fsh", "new.fsh"}) {
    SCOPED_TRACE(name);
    const std::string stream = EntryData(best, name);
    EXPECT_EQ(StreamLength(stream), stream.size());
    EXPECT_LT(stream.size(), EntryData(rules, name).size() * 9 / 10);
  }

  // Extracted as stored and decoded by the program itself.
  ASSERT_EQ(scratch.Run({"BEST.viv", "-old.fsh", "-new.fsh"}).status, 0);
  ASSERT_EQ(scratch.Run({"DECOMPRESS", "old.fsh", "new.fsh"}).status, 0);
  EXPECT_EQ(scratch.Read("old.fsh"), shape);
  EXPECT_EQ(scratch.Read("new.fsh"), shape);
}

}  // namespace
