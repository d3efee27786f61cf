// Every mode that writes a file puts it in place the same way: each write is
// made durable before the file's move, the move before the folder's sync,
// and a stop at any operation (once, or at every one from then on) leaves
// each destination with its old bytes or its new ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/file_kind.h"
#include "codec/encoder.h"
#include "modes/compress_files.h"
#include "modes/decompress_files.h"
#include "modes/extract.h"
#include "modes/update.h"
#include "support/console.h"
#include "support/file_ops.h"
#include "support/name_list.h"
#include "support/stop.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

std::string Stream(const std::string& data) {
  std::string stream(MaxCompressedLength(data.size()), '\0');
  const int32_t length = CompressBuffer(reinterpret_cast<const uint8_t*>(data.data()),
                                        reinterpret_cast<uint8_t*>(stream.data()),
                                        static_cast<int32_t>(data.size()));
  stream.resize(static_cast<size_t>(length));
  return stream;
}

std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece + std::to_string(i % 7);
  return text;
}

TStrList ListOf(const std::vector<std::string>& names) {
  TStrList list;
  for (const std::string& name : names) list.Append(name);
  return list;
}

const std::string kShape = "SHPI" + Repeated("pixels ", 300);

struct ModeRow {
  const char* title;
  std::map<std::string, std::string> files;  // laid out before each run
  std::function<void()> run;
  std::vector<std::string> destinations;  // the files the run rewrites
};

std::vector<ModeRow> Modes() {
  return {
      {"update",
       {{"t.viv", test::BigfArchive({{"keep", "kept"}, {"a.fsh", Stream("old shape")}})},
        {"a.fsh", kShape},
        {"n.bin", "appended"}},
       [] {
         TStrList list = ListOf({"a.fsh", "n.bin"});
         UpdateArchive("t.viv", list, false, CompressionLevel::kRules);
       },
       {"t.viv"}},
      {"COMPRESS",
       {{"c1.bin", Repeated("compress me ", 200)}, {"c2.bin", Repeated("and me ", 300)}},
       [] { CompressFileList(ListOf({"c1.bin", "c2.bin"}), CompressionLevel::kRules); },
       {"c1.bin", "c2.bin"}},
      {"DECOMPRESS",
       {{"d1.fsh", Stream(kShape)}, {"d2.bin", Stream(Repeated("text ", 200)) + "old tail"}},
       [] { DecompressFileList(ListOf({"d1.fsh", "d2.bin"})); },
       {"d1.fsh", "d2.bin"}},
      {"extraction over existing files",
       {{"t.viv", test::BigfArchive({{"x.bin", Repeated("entry ", 100)}, {"y.bin", "why"}})},
        {"x.bin", "the old x"},
        {"y.bin", "the old y"}},
       [] { ExtractFileList("t.viv", fkBigArchive, ListOf({"x.bin", "y.bin"})); },
       {"x.bin", "y.bin"}},
  };
}

class DurableWritesTest : public test::InTempFolderTest {
 protected:
  void SetUp() override {
    InTempFolderTest::SetUp();
    console::CaptureOutput(&output_);
  }

  void LayOut(const ModeRow& row) const {
    for (const auto& [name, bytes] : row.files) folder_.Put(name, bytes);
  }
  // The run's stop status, 0 when it returned.
  static int Run(const ModeRow& row) {
    try {
      row.run();
      return 0;
    } catch (const ProgramStop& stop) {
      return stop.status();
    }
  }

  // Temporary files that a stop left because their removal failed too.
  void RemoveLeftovers() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      if (entry.path().filename().string().rfind("~0", 0) == 0) std::filesystem::remove(entry.path());
    }
  }

  static inline std::string output_;  // outlives the test: the console keeps writing to it
};

std::vector<FileOp>& Seen() {
  static std::vector<FileOp> seen;
  return seen;
}

TEST_F(DurableWritesTest, EveryWriteIsSyncedBeforeItsMoveAndEveryMoveBeforeTheFolderSync) {
  for (const ModeRow& row : Modes()) {
    SCOPED_TRACE(row.title);
    LayOut(row);
    Seen().clear();
    SetFaultHook([](FileOp op, void*) { Seen().push_back(op); return 0; }, nullptr);
    ASSERT_EQ(Run(row), 0);
    SetFaultHook(nullptr, nullptr);
    bool unsynced = false;
    bool unsynced_move = false;
    int moves = 0;
    for (const FileOp op : Seen()) {
      if (op == FileOp::kWrite) {
        EXPECT_FALSE(unsynced_move) << "a write before the last move was made durable";
        unsynced = true;
      } else if (op == FileOp::kSync) {
        unsynced = false;
      } else if (op == FileOp::kReplace) {
        EXPECT_FALSE(unsynced) << "a move over unsynced writes";
        unsynced_move = true;
        ++moves;
      } else if (op == FileOp::kSyncFolder) {
        unsynced_move = false;
      }
    }
    EXPECT_FALSE(unsynced_move);
    EXPECT_EQ(moves, static_cast<int>(row.destinations.size()));
  }
}

struct Countdown {
  int left;
  bool lasting;
};

// The Nth operation fails (a write is cut short), and with `lasting` every
// one after it too.
int FailWhenDue(FileOp op, void* context) {
  auto& countdown = *static_cast<Countdown*>(context);
  --countdown.left;
  if (countdown.left != 0 && !(countdown.lasting && countdown.left < 0)) return 0;
  return op == FileOp::kWrite ? kCutShort : int{kErrDiskFull};
}

TEST_F(DurableWritesTest, AStopAtAnyOperationLeavesEachDestinationOldOrNew) {
  for (const ModeRow& row : Modes()) {
    SCOPED_TRACE(row.title);
    LayOut(row);
    ASSERT_EQ(Run(row), 0);
    std::map<std::string, std::string> done;
    for (const std::string& name : row.destinations) done[name] = folder_.Get(name);
    for (const bool lasting : {false, true}) {
      SCOPED_TRACE(lasting ? "from then on" : "once");
      for (int step = 1;; ++step) {
        ASSERT_LT(step, 400) << "the run never got through";
        SCOPED_TRACE(step);
        LayOut(row);
        Countdown countdown{step, lasting};
        SetFaultHook(&FailWhenDue, &countdown);
        const int status = Run(row);
        SetFaultHook(nullptr, nullptr);
        for (const std::string& name : row.destinations) {
          const std::string now = folder_.Get(name);
          EXPECT_TRUE(now == row.files.at(name) || now == done[name]) << name;
        }
        RemoveLeftovers();
        if (countdown.left > 0) {
          EXPECT_EQ(status, 0);
          break;
        }
        // A failed check that decides nothing (one that only looks) may let
        // the run go on; it must then have done everything.
        if (status == 0) {
          for (const std::string& name : row.destinations) EXPECT_EQ(folder_.Get(name), done[name]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
