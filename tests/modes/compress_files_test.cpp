// Compress in place, run in-process on files in a scratch folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modes/compress_files.h"
#include "tests/helpers/temp_folder.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/console.h"
#include "support/stop.h"
#include "support/work_pool.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class CompressFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::MakeUniqueTempFolder("quorvel-compress");
  }
  void TearDown() override {
    SetFaultHook(nullptr, nullptr);
    fs::remove_all(folder_);
  }

  std::string Put(const std::string& name, const Bytes& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  static Bytes Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static Bytes StreamOf(const Bytes& data) {
    Bytes stream(MaxCompressedLength(data.size()));
    stream.resize(static_cast<size_t>(
        CompressBuffer(data.data(), stream.data(), static_cast<int32_t>(data.size()))));
    return stream;
  }
  static void Run(const std::vector<std::string>& names) {
    TStrList list;
    for (const std::string& name : names) list.Append(name);
    CompressFileList(list, CompressionLevel::kRules);
  }
  // Runs and returns the status of the stop it ends with (0 when none).
  static int RunExpectingStop(const std::vector<std::string>& names) {
    try {
      Run(names);
    } catch (const ProgramStop& stop) {
      return stop.status();
    }
    return 0;
  }

  fs::path folder_;
};

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Counting(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// Bytes that hardly compress: their stream is longer than they are.
Bytes Noise(size_t n, uint32_t seed) {
  Bytes bytes(n);
  for (uint8_t& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// The file becomes exactly its stream, whether the stream is shorter than
// the file (nothing of the old bytes stays behind it), as long, or longer.
TEST_F(CompressFilesTest, FileBecomesExactlyItsStream) {
  Bytes as_long = Noise(100, 7);
  as_long.resize(110, 0);  // ten zeros make up for the literals' cost
  ASSERT_EQ(StreamOf(as_long).size(), as_long.size());
  struct Row {
    const char* name;
    Bytes before;
  };
  const Row rows[] = {
      {"shorter.txt", Text("hello hello hello world")},
      {"zeros.bin", Bytes(200000, 0)},
      {"as-long.bin", as_long},
      {"longer.bin", Counting(112)},
      {"s.fsh", Text("SH")},
  };
  std::vector<std::string> paths;
  for (const Row& row : rows) paths.push_back(Put(row.name, row.before));
  Run(paths);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const Bytes after = Get(paths[i]);
    EXPECT_EQ(after, StreamOf(rows[i].before));
    Bytes decoded;
    size_t used = 0;
    ASSERT_EQ(DecodeStream(after, decoded, &used), DecodeStatus::kOk);
    EXPECT_EQ(used, after.size());
    EXPECT_EQ(decoded, rows[i].before);
  }
  EXPECT_EQ(Get(paths[0]).size(), 22u);
  EXPECT_LT(Get(paths[1]).size(), 1000u);
  EXPECT_EQ(Get(paths[3]).size(), 119u);
  EXPECT_EQ(Get(paths[4]), (Bytes{0x10, 0xFB, 0x00, 0x00, 0x02, 0xFE, 0x53, 0x48}));
}

TEST_F(CompressFilesTest, FileListedTwiceIsCompressedOnce) {
  const std::string name = Put("twice.fsh", Counting(300));
  Run({name, name});
  EXPECT_EQ(Get(name), StreamOf(Counting(300)));
}

TEST_F(CompressFilesTest, CompressedArchiveIsWrappedInAFurtherStream) {
  // A stream whose data begin "BI" at offset 6 is a compressed archive, a kind
  // of its own that is compressed again; a plain stream is left alone.
  const Bytes archive_stream = StreamOf(Text("BIGF....some archive bytes"));
  ASSERT_EQ(archive_stream[6], 'B');
  const std::string wrapped = Put("a.viv", archive_stream);
  const Bytes plain_stream = StreamOf(Text("plain data plain data"));
  const std::string plain = Put("p.bin", plain_stream);
  Run({wrapped, plain});
  EXPECT_EQ(Get(wrapped), StreamOf(archive_stream));
  EXPECT_EQ(Get(plain), plain_stream);
}

TEST_F(CompressFilesTest, TooLargeFileIsRefusedAndLeftUntouched) {
  const std::string first = Put("first.bin", Counting(200));
  const Bytes big(16777216, 0x41);
  const std::string large = Put("large.bin", big);
  const std::string after = Put("after.bin", Counting(50));
  EXPECT_EQ(RunExpectingStop({first, large, after}), kExitTooLarge);
  EXPECT_EQ(Get(first), StreamOf(Counting(200)));
  EXPECT_EQ(Get(large), big);
  EXPECT_EQ(Get(after), Counting(50));
}

// Fails every write with a full disk (a write ahead of the turn that fails
// is done again at the turn, so one failure alone need not stop the run).
int FailWrites(FileOp op, void*) { return op == FileOp::kWrite ? kErrDiskFull : kErrNone; }

TEST_F(CompressFilesTest, FailedWriteLeavesTheFormerContent) {
  const Bytes data = Counting(112);  // its stream is longer: the file must grow
  const std::string name = Put("grow.bin", data);
  SetFaultHook(&FailWrites, nullptr);
  EXPECT_EQ(RunExpectingStop({name}), kErrDiskFull);
  SetFaultHook(nullptr, nullptr);
  EXPECT_EQ(Get(name), data);
}

// One file under several names (the name itself twice, a symbolic link and
// the name in capitals) becomes a stream at its first turn and is left alone
// at every later one, however many threads read ahead; a hard link keeps the
// old bytes (the file is rebuilt under the name given) and is compressed at
// its own turn. A failure in the middle of the list ends the run there, with
// the files before it compressed and those after it untouched.
TEST_F(CompressFilesTest, SameResultsAtEveryThreadCount) {
  struct Outcome {
    int status = 0;
    std::string output;
    std::vector<Bytes> files;
  };
  const std::vector<std::string> names = {"a.bin", "b.bin", "link.bin", "c.bin", "sym.bin",
                                          "A.BIN", "a.bin", "one.bin",  "d.bin"};
  const auto paths_of = [&](const std::string& name) { return (folder_ / name).string(); };
  const auto run_at = [&](int threads) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    Put("a.bin", Counting(5000));
    Put("b.bin", Text(std::string(3000, 'b')));
    Put("c.bin", Counting(700));
    Put("one.bin", Text("1"));  // too short for the kind test: a short read
    Put("d.bin", Counting(900));
    fs::create_hard_link(folder_ / "a.bin", folder_ / "link.bin");
    // Where symbolic links cannot be made (the Windows build under Wine), a
    // second hard link stands in.
    std::error_code no_symbolic_links;
    fs::create_symlink(folder_ / "a.bin", folder_ / "sym.bin", no_symbolic_links);
    if (no_symbolic_links) fs::create_hard_link(folder_ / "a.bin", folder_ / "sym.bin");
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back((folder_ / name).string());
    Outcome outcome;
    SetThreadCount(threads);
    console::CaptureOutput(&outcome.output);
    outcome.status = RunExpectingStop(paths);
    static std::string discarded;
    console::CaptureOutput(&discarded);
    SetThreadCount(1);
    for (const char* name : {"a.bin", "b.bin", "c.bin", "one.bin", "d.bin"}) {
      outcome.files.push_back(Get((folder_ / name).string()));
    }
    return outcome;
  };
  const Outcome serial = run_at(1);
  EXPECT_EQ(serial.status, kErrShortRead);
  EXPECT_EQ(serial.files[0], StreamOf(Counting(5000)));
  // Where sym.bin had to be a second hard link, it too keeps the old bytes.
  const std::string sym = fs::is_symlink(folder_ / "sym.bin") ? "" : "\nCompressing " + paths_of("sym.bin");
  EXPECT_EQ(serial.output, "Compressing " + paths_of("a.bin") + "\nCompressing " + paths_of("b.bin") +
                               "\nCompressing " + paths_of("link.bin") + "\nCompressing " +
                               paths_of("c.bin") + sym);
  EXPECT_EQ(serial.files[4], Counting(900));
  for (const int threads : {2, 3, 16}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const Outcome parallel = run_at(threads);
    EXPECT_EQ(parallel.status, serial.status);
    EXPECT_EQ(parallel.output, serial.output);
    EXPECT_EQ(parallel.files, serial.files);
  }
}

// Words from a small vocabulary: slow to compress for their size.
Bytes Words(size_t n, uint32_t seed) {
  const char* const words[] = {"wheel ", "tyre ", "bonnet ", "spoiler ", "exhaust ", "mirror "};
  std::string text;
  while (text.size() < n) {
    seed = seed * 1664525u + 1013904223u;
    text += words[(seed >> 16) % 6];
  }
  text.resize(n);
  return Text(text);
}

// While the caller waits for a slow first file, the workers write the new
// files of later ones beside them and make them durable (streams shorter
// than half the file, longer than half, longer than all of it). Nothing of
// that shows: the results are one thread's, a failure on the way leaves the
// later files as they were, and no temporary file stays.
TEST_F(CompressFilesTest, WritingAheadOfTheTurnsLeavesOneThreadsResults) {
  Bytes halfish = Noise(300000, 7);
  std::fill(halfish.begin() + 150000, halfish.end(), 0);
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"slow.bin", Words(3000000, 1)}, {"small.bin", Words(2000, 2)},
      {"big.bin", Counting(1000000)},  {"noisy.bin", Noise(200000, 3)},
      {"halfish.bin", halfish},        {"short.bin", Text("1")},
      {"after.bin", Words(500000, 4)},
  };
  struct Row {
    const char* title;
    std::vector<std::string> names;
    int status;
  };
  const Row rows[] = {
      {"all compressed", {"slow.bin", "small.bin", "big.bin", "noisy.bin", "halfish.bin", "after.bin"}, 0},
      {"a short file on the way",
       {"slow.bin", "small.bin", "big.bin", "noisy.bin", "short.bin", "halfish.bin", "after.bin"},
       kErrShortRead},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    std::vector<std::vector<Bytes>> results;
    std::vector<std::string> outputs;
    for (const int threads : {1, 16}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      fs::remove_all(folder_);
      fs::create_directories(folder_);
      std::vector<std::string> paths;
      for (const auto& [name, bytes] : files) Put(name, bytes);
      for (const std::string& name : row.names) paths.push_back((folder_ / name).string());
      std::string output;
      SetThreadCount(threads);
      console::CaptureOutput(&output);
      EXPECT_EQ(RunExpectingStop(paths), row.status);
      static std::string discarded;
      console::CaptureOutput(&discarded);
      SetThreadCount(1);
      outputs.push_back(output);
      results.emplace_back();
      for (const auto& entry : files) results.back().push_back(Get((folder_ / entry.first).string()));
      for (const auto& entry : fs::directory_iterator(folder_)) {
        EXPECT_NE(entry.path().filename().string().rfind("~0", 0), 0u) << entry.path();
      }
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_TRUE(results[1] == results[0]);
    // Compressed: exactly the stream; or left alone.
    for (size_t f = 0; f < files.size(); ++f) {
      SCOPED_TRACE(files[f].first);
      const Bytes& before = files[f].second;
      const Bytes& after = results[0][f];
      if (after != before) {
        EXPECT_EQ(after, StreamOf(before));
      }
    }
    if (row.status != 0) {
      EXPECT_EQ(results[0][4], files[4].second);  // halfish.bin, after the failure
      EXPECT_EQ(results[0][6], files[6].second);
    }
  }
}

}  // namespace
}  // namespace quorvel
