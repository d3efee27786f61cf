// Decompress in place, run in-process in a scratch folder: what each file
// holds afterwards, the progress it reports, and that no stop, wherever it
// comes, leaves a file other than whole (old or new) or a new file behind.
#include "modes/decompress_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "modes/compress_files.h"
#include "support/console.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/stop.h"
#include "support/work_pool.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Outcome = DecodedContent::Outcome;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string S(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The stream the encoder makes of `data`.
std::string Stream(const std::string& data) {
  Bytes out(MaxCompressedLength(data.size()));
  const int32_t length = CompressBuffer(reinterpret_cast<const uint8_t*>(data.data()), out.data(),
                                        static_cast<int32_t>(data.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
}

std::string Random(size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

std::string Repetitive(size_t n) {
  std::string bytes;
  while (bytes.size() < n) bytes += "the wheel and the tyre, the tyre and the wheel; ";
  bytes.resize(n);
  return bytes;
}

// "ab" behind each of the four headers: the end command FE carries the two
// literals.
const std::string kAbCommands = "\xFE" "ab";
const std::string kAb10 = std::string("\x10\xFB\x00\x00\x02", 5) + kAbCommands;
const std::string kAb90 = std::string("\x90\xFB\x00\x00\x00\x02", 6) + kAbCommands;
const std::string kAb11 = std::string("\x11\xFB\x12\x34\x56\x00\x00\x02", 8) + kAbCommands;
const std::string kAb91 = std::string("\x91\xFB\xFF\xFF\xFF\xFF\x00\x00\x00\x02", 10) + kAbCommands;

TEST(DecodeFileContentTest, WhatABytesContentComesTo) {
  struct Row {
    const char* title;
    std::string content;
    Outcome outcome;
    std::string bytes;  // the new content when decoded
  };
  const Row rows[] = {
      {"empty", "", Outcome::kNotAStream, ""},
      {"one byte of a signature", "\x10", Outcome::kNotAStream, ""},
      {"a shape file", "SHPI....", Outcome::kNotAStream, ""},
      {"the signature's bytes the other way round", "\xFB\x10\x00\x00\x02\xFE" "ab",
       Outcome::kNotAStream, ""},
      {"10 FB", kAb10, Outcome::kDecoded, "ab"},
      {"90 FB", kAb90, Outcome::kDecoded, "ab"},
      {"11 FB, its extra field skipped", kAb11, Outcome::kDecoded, "ab"},
      {"91 FB, its extra field skipped", kAb91, Outcome::kDecoded, "ab"},
      {"bytes after the end command are no part of it", kAb10 + "former tail", Outcome::kDecoded,
       "ab"},
      {"an empty stream", std::string("\x10\xFB\x00\x00\x00\xFC", 6), Outcome::kDecoded, ""},
      {"the header cut short", std::string("\x10\xFB\x00", 3), Outcome::kDamaged, ""},
      {"a signature alone", "\x90\xFB", Outcome::kDamaged, ""},
      {"literals cut short", kAb10.substr(0, kAb10.size() - 1), Outcome::kDamaged, ""},
      {"a copy from before the first byte", std::string("\x10\xFB\x00\x00\x03\x00\x00\xFC", 8),
       Outcome::kDamaged, ""},
      {"no end command", std::string("\x10\xFB\x00\x00\x04\xE0" "abcd", 10), Outcome::kDamaged, ""},
      {"short of its declared length", std::string("\x10\xFB\x00\x00\x03", 5) + kAbCommands,
       Outcome::kDamaged, ""},
      {"more than its declared length", std::string("\x10\xFB\x00\x00\x01", 5) + kAbCommands,
       Outcome::kDamaged, ""},
      // 4 GiB - 1 declared by 3 bytes of commands: refused before any memory
      // is taken for it.
      {"a forged length", std::string("\x90\xFB\xFF\xFF\xFF\xFF", 6) + kAbCommands,
       Outcome::kDamaged, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    const DecodedContent decoded = DecodeFileContent(B(row.content));
    EXPECT_EQ(decoded.outcome, row.outcome);
    EXPECT_EQ(S(decoded.bytes), row.bytes);
    EXPECT_EQ(decoded.outcome == Outcome::kDecoded, decoded.status == DecodeStatus::kOk);
  }
}

// Output longer than is to be kept is decoded and checked all the same; only
// the verdict is kept, and a damaged stream is damaged whatever its length.
TEST(DecodeFileContentTest, OutputLongerThanKeptLeavesTheVerdictAlone) {
  const DecodedContent longer = DecodeFileContent(B(kAb10), 1);
  EXPECT_EQ(longer.outcome, Outcome::kDecoded);
  EXPECT_TRUE(longer.too_long_to_keep);
  EXPECT_TRUE(longer.bytes.empty());
  const DecodedContent kept = DecodeFileContent(B(kAb10), 2);
  EXPECT_FALSE(kept.too_long_to_keep);
  EXPECT_EQ(S(kept.bytes), "ab");
  const std::string long_stream = Stream(Repetitive(100000));
  const DecodedContent damaged = DecodeFileContent(B(long_stream.substr(0, long_stream.size() - 1)), 1);
  EXPECT_EQ(damaged.outcome, Outcome::kDamaged);
  EXPECT_FALSE(damaged.too_long_to_keep);
}

TEST(DecompressTempNameTest, BesideTheFileNeverTheArchiveUpdatesName) {
  EXPECT_EQ(DecompressTempName("car.fsh", 0), "~0dec00.tmp");
  EXPECT_EQ(DecompressTempName("cars/car.fsh", 7), "cars/~0dec07.tmp");
  EXPECT_EQ(DecompressTempName("C:\\game\\cars\\car.fsh", 42), "C:\\game\\cars\\~0dec42.tmp");
  EXPECT_EQ(DecompressTempName("D:car.fsh", kDecompressTempAttempts - 1), "D:~0dec99.tmp");
  for (int attempt = 0; attempt < kDecompressTempAttempts; ++attempt) {
    EXPECT_NE(DecompressTempName("x", attempt), "~0temp.viv");
    if (attempt > 0) {
      EXPECT_NE(DecompressTempName("x", attempt), DecompressTempName("x", attempt - 1));
    }
  }
}

struct RunOutcome {
  int status = 0;
  uint32_t site = 0;
  std::string message;
  std::string output;
};

class DecompressFilesTest : public test::InTempFolderTest {
 protected:

  static RunOutcome Run(const std::vector<std::string>& names,
                        void (*mode)(const TStrList&) = &DecompressFileList) {
    TStrList list;
    for (const std::string& name : names) list.Append(name);
    RunOutcome outcome;
    std::string* const previous = console::CaptureOutput(&outcome.output);
    try {
      mode(list);
    } catch (const ProgramStop& stop) {
      outcome.status = stop.status();
      outcome.site = stop.site();
      outcome.message = stop.message();
    }
    console::CaptureOutput(previous);
    return outcome;
  }

  void Put(const std::string& name, const std::string& bytes) const {
    fs::create_directories((folder_.path() / name).parent_path());
    folder_.Put(name, bytes);
  }
  std::string Get(const std::string& name) const { return folder_.Get(name); }

  // Every file in the scratch folder, below it too, by relative name.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      if (entry.is_regular_file()) {
        names.push_back(fs::relative(entry.path(), folder_.path()).generic_string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The names of the new files this mode writes beside the old ones.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const std::string& name : Files()) {
      if (fs::path(name).filename().string().rfind("~0dec", 0) == 0) found.push_back(name);
    }
    return found;
  }
};

TEST_F(DecompressFilesTest, StreamsAreReplacedByTheirBytesOtherFilesLeftAlone) {
  const std::string text = Repetitive(5000);
  Put("a.fsh", Stream(text));
  Put("plain.txt", "not a stream");
  Put("sub/b.bin", kAb91);
  Put("empty.bin", "");
  Put("tail.bin", Stream("hello hello hello world") + "former tail");
  const RunOutcome outcome = Run({"a.fsh", "plain.txt", "sub\\b.bin", "empty.bin", "tail.bin"});
  EXPECT_EQ(outcome.status, 0) << outcome.message;
  EXPECT_EQ(outcome.output, "Decompressing a.fsh\nDecompressing sub\\b.bin\nDecompressing tail.bin");
  EXPECT_EQ(Get("a.fsh"), text);
  EXPECT_EQ(Get("plain.txt"), "not a stream");
  EXPECT_EQ(Get("sub/b.bin"), "ab");
  EXPECT_EQ(Get("empty.bin"), "");
  EXPECT_EQ(Get("tail.bin"), "hello hello hello world");
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.fsh", "empty.bin", "plain.txt", "sub/b.bin",
                                               "tail.bin"}));
}

// One file under several names: a symbolic link leads to the decoded file
// once it has been replaced, so it is left alone; a hard link keeps the old
// stream and is decoded at its turn. Workers reading ahead must not see
// those files before the earlier turns have changed them, at any count. A
// file decoding to more than is kept is decoded again at its turn, as it is
// written.
TEST_F(DecompressFilesTest, SameResultsAtEveryThreadCount) {
  struct Result {
    RunOutcome outcome;
    std::vector<std::string> files;
    std::vector<std::string> contents;
  };
  const auto run_at = [&](int threads) {
    for (const auto& entry : fs::directory_iterator(folder_.path())) fs::remove_all(entry.path());
    Put("a.bin", Stream(Repetitive(40000)));
    Put("b.bin", Stream(Random(30000, 1)));
    Put("c.bin", Stream(Repetitive(20000)));
    Put("long.bin", Stream(Repetitive(kKeptOutput + 1000)));
    fs::create_hard_link(folder_.path() / "a.bin", folder_.path() / "hard.bin");
    // Where symbolic links cannot be made (the Windows build under Wine), a
    // second hard link stands in.
    std::error_code no_symbolic_links;
    fs::create_symlink(folder_.path() / "a.bin", folder_.path() / "sym.bin", no_symbolic_links);
    if (no_symbolic_links) fs::create_hard_link(folder_.path() / "a.bin", folder_.path() / "sym.bin");
    SetThreadCount(threads);
    Result result;
    result.outcome = Run({"a.bin", "b.bin", "sym.bin", "hard.bin", "A.BIN", "long.bin", "c.bin"});
    SetThreadCount(1);
    result.files = Files();
    for (const std::string& name : result.files) result.contents.push_back(Get(name));
    return result;
  };
  const Result serial = run_at(1);
  EXPECT_EQ(serial.outcome.status, 0);
  EXPECT_EQ(Get("a.bin"), Repetitive(40000));
  EXPECT_EQ(Get("hard.bin"), Repetitive(40000));
  EXPECT_TRUE(Get("long.bin") == Repetitive(kKeptOutput + 1000));
  for (const int threads : {2, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const Result parallel = run_at(threads);
    EXPECT_EQ(parallel.outcome.status, serial.outcome.status);
    EXPECT_EQ(parallel.outcome.output, serial.outcome.output);
    EXPECT_EQ(parallel.files, serial.files);
    EXPECT_TRUE(parallel.contents == serial.contents);
  }
}

// What COMPRESS changes, DECOMPRESS gives back byte for byte: streams shorter
// than the file (its tail kept) and longer, data of every sort, and a
// compressed archive, which COMPRESS wraps in a further stream.
TEST_F(DecompressFilesTest, CompressThenDecompressGivesBackEveryFile) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"shape.fsh", "SH"},
      {"text.txt", Repetitive(70000)},
      {"random.bin", Random(200000, 8)},
      {"zeros.bin", std::string(300000, '\0')},
      {"mixed.bin", Random(40000, 9) + Repetitive(40000) + Random(40000, 9)},
      {"archive.viv", Stream("BIGF" + Repetitive(300))},
      {"other.bin", std::string("\x90\xFB", 2) + Random(100, 10)},
  };
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) {
    Put(name, bytes);
    names.push_back(name);
  }
  ASSERT_EQ(Run(names, [](const TStrList& list) { CompressFileList(list, CompressionLevel::kRules); }).status, 0);
  for (const auto& [name, bytes] : files) ASSERT_NE(Get(name), bytes) << name;
  const RunOutcome outcome = Run(names);
  EXPECT_EQ(outcome.status, 0) << outcome.message;
  for (const auto& [name, bytes] : files) EXPECT_EQ(Get(name), bytes) << name;
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(DecompressFilesTest, DamagedStreamStopsTheRunLeavingItAndLaterFilesUntouched) {
  const std::string damaged = std::string("\x10\xFB\x00\x00\x09", 5) + kAbCommands;
  Put("first.bin", kAb10);
  Put("bad.fsh", damaged);
  Put("last.bin", kAb11);
  const RunOutcome outcome = Run({"first.bin", "bad.fsh", "last.bin"});
  EXPECT_EQ(outcome.status, kExitDamagedArchive);
  EXPECT_EQ(outcome.message, "QUORVEL ERROR: Damaged Stream bad.fsh");
  EXPECT_EQ(outcome.output, "Decompressing first.bin\nDecompressing bad.fsh");
  EXPECT_EQ(Get("first.bin"), "ab");
  EXPECT_EQ(Get("bad.fsh"), damaged);
  EXPECT_EQ(Get("last.bin"), kAb11);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The new file's name is never one that exists: a user's file of that name
// is neither emptied nor replaced, even when it is itself being decoded.
TEST_F(DecompressFilesTest, ATakenTemporaryNameIsPassedOver) {
  Put("~0dec00.tmp", "the user's own");
  Put("~0DEC01.TMP", kAb90);
  fs::create_directory(folder_.path() / "~0dec02.tmp");
  Put("car.fsh", kAb10);
  const RunOutcome outcome = Run({"car.fsh", "~0dec01.tmp"});
  EXPECT_EQ(outcome.status, 0) << outcome.message;
  EXPECT_EQ(Get("car.fsh"), "ab");
  EXPECT_EQ(Get("~0dec00.tmp"), "the user's own");
  EXPECT_EQ(Get("~0DEC01.TMP"), "ab");
  EXPECT_EQ(Files(), (std::vector<std::string>{"car.fsh", "~0DEC01.TMP", "~0dec00.tmp"}));
}

TEST_F(DecompressFilesTest, EveryTemporaryNameTakenStopsWithTheFileUntouched) {
  for (int attempt = 0; attempt < kDecompressTempAttempts; ++attempt) {
    Put(DecompressTempName("car.fsh", attempt), "taken");
  }
  Put("car.fsh", kAb10);
  const RunOutcome outcome = Run({"car.fsh"});
  EXPECT_EQ(outcome.status, kErrFileExists);
  EXPECT_EQ(outcome.site, site::kDecompressCreateTemp);
  EXPECT_EQ(Get("car.fsh"), kAb10);
}

TEST_F(DecompressFilesTest, ModeBitsAreKept) {
  Put("car.fsh", kAb10);
  const fs::path path = folder_.path() / "car.fsh";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec |
                            fs::perms::group_read);
  const fs::perms before = fs::status(path).permissions();
  ASSERT_EQ(Run({"car.fsh"}).status, 0);
  EXPECT_EQ(Get("car.fsh"), "ab");
  EXPECT_EQ(fs::status(path).permissions(), before);
}

TEST_F(DecompressFilesTest, AFileThatCannotBeOpenedStopsTheRunWithItsError) {
  Put("first.bin", kAb10);
  fs::create_directory(folder_.path() / "folder.fsh");
  const RunOutcome outcome = Run({"first.bin", "folder.fsh"});
  EXPECT_EQ(outcome.status, kErrAccessDenied);
  EXPECT_EQ(outcome.site, site::kDecompressProbeOpen);
  EXPECT_EQ(Get("first.bin"), "ab");
}

// Fails the Nth file operation with a full disk; with `lasting`, every one
// from the Nth on (a disk that is gone).
struct Countdown {
  int left;
  bool lasting;
};

int FailWhenDue(FileOp, void* context) {
  auto& countdown = *static_cast<Countdown*>(context);
  --countdown.left;
  return countdown.left == 0 || (countdown.lasting && countdown.left < 0) ? int{kErrDiskFull} : 0;
}

class DecompressFaultTest : public DecompressFilesTest,
                            public testing::WithParamInterface<bool> {};

// Stops the run at the Nth file operation, for every N until the run gets
// through: each file is then whole, old or new, and no new file is left
// beside it. When every later operation fails too, the removal of the new
// file fails with them, and that one file may stay; the files themselves are
// still whole.
TEST_P(DecompressFaultTest, AStopAtAnyPointLeavesEveryFileWhole) {
  const bool lasting = GetParam();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.fsh", Repetitive(20000)},
      {"plain.txt", "left alone"},
      {"b.bin", Random(3000, 4)},
  };
  const std::string tail = "the former tail of a longer file";
  int failing_step = 1;
  for (;; ++failing_step) {
    ASSERT_LT(failing_step, 200) << "the run never got through";
    SCOPED_TRACE(failing_step);
    Put("a.fsh", Stream(files[0].second));
    Put("plain.txt", files[1].second);
    Put("b.bin", Stream(files[2].second) + tail);
    Countdown countdown{failing_step, lasting};
    SetFaultHook(&FailWhenDue, &countdown);
    const RunOutcome outcome = Run({"a.fsh", "plain.txt", "b.bin"});
    SetFaultHook(nullptr, nullptr);

    const std::string a = Get("a.fsh");
    EXPECT_TRUE(a == Stream(files[0].second) || a == files[0].second);
    EXPECT_EQ(Get("plain.txt"), files[1].second);
    const std::string b = Get("b.bin");
    EXPECT_TRUE(b == Stream(files[2].second) + tail || b == files[2].second);
    const std::vector<std::string> leftovers = Leftovers();
    if (lasting) {
      EXPECT_LE(leftovers.size(), 1u);
    } else {
      EXPECT_EQ(leftovers, std::vector<std::string>{});
    }
    for (const std::string& name : leftovers) fs::remove(folder_.path() / name);
    // A single failure while a file was written ahead of its turn is met
    // by writing it again at the turn: the run then gets through.
    if (countdown.left > 0 || (!lasting && outcome.status == 0)) {
      EXPECT_EQ(outcome.status, 0) << outcome.message;
      EXPECT_EQ(a, files[0].second);
      EXPECT_EQ(b, files[2].second);
      if (countdown.left > 0) break;
      continue;
    }
    EXPECT_EQ(outcome.status, kErrDiskFull);
    EXPECT_EQ(outcome.site >> 16, 0x0007u) << std::hex << outcome.site;
  }
  // Probe, open, read, create, write, sync, close and move, for each of two
  // streams, and the probe of the plain file.
  EXPECT_GT(failing_step, 20);
}

INSTANTIATE_TEST_SUITE_P(OnceOrLasting, DecompressFaultTest, testing::Bool());

}  // namespace
}  // namespace quorvel
