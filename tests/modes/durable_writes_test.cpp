// Every mode that writes a file puts it in place the same way: each write is
// made durable before the file's move, every move is made durable by a sync
// of its folder before the run ends (the modes that replace many files sync
// each folder once after their moves, the others after each move), and a
// stop at any operation (once, or at every one from then on) leaves each
// destination with its old bytes or its new ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/file_kind.h"
#include "codec/encoder.h"
#include "modes/compress_files.h"
#include "modes/decompress_files.h"
#include "modes/export.h"
#include "modes/extract.h"
#include "modes/update.h"
#include "support/console.h"
#include "support/file_ops.h"
#include "support/name_list.h"
#include "support/stop.h"
#include "support/work_pool.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/shape_builder.h"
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
  bool folder_synced_once = false;  // after all the moves, not after each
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
       {"c1.bin", "c2.bin"},
       true},
      {"DECOMPRESS",
       {{"d1.fsh", Stream(kShape)}, {"d2.bin", Stream(Repeated("text ", 200)) + "old tail"}},
       [] { DecompressFileList(ListOf({"d1.fsh", "d2.bin"})); },
       {"d1.fsh", "d2.bin"},
       true},
      {"extraction over existing files",
       {{"t.viv", test::BigfArchive({{"x.bin", Repeated("entry ", 100)}, {"y.bin", "why"}})},
        {"x.bin", "the old x"},
        {"y.bin", "the old y"}},
       [] { ExtractFileList("t.viv", fkBigArchive, ListOf({"x.bin", "y.bin"})); },
       {"x.bin", "y.bin"},
       true},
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
    int folder_syncs = 0;
    for (const FileOp op : Seen()) {
      if (op == FileOp::kWrite) {
        if (!row.folder_synced_once) {
          EXPECT_FALSE(unsynced_move) << "a write before the last move was made durable";
        }
        unsynced = true;
      } else if (op == FileOp::kSync) {
        unsynced = false;
      } else if (op == FileOp::kReplace) {
        EXPECT_FALSE(unsynced) << "a move over unsynced writes";
        unsynced_move = true;
        ++moves;
      } else if (op == FileOp::kSyncFolder) {
        EXPECT_TRUE(unsynced_move) << "a folder sync with no move to make durable";
        unsynced_move = false;
        ++folder_syncs;
      }
    }
    EXPECT_FALSE(unsynced_move);
    EXPECT_EQ(moves, static_cast<int>(row.destinations.size()));
    // One folder holds every destination.
    if (row.folder_synced_once) {
      EXPECT_EQ(folder_syncs, 1);
    }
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

// Each folder that files were moved into is synced once, however many
// folders there are: more than are held open at once are synced in turns.
TEST_F(DurableWritesTest, EachFolderIsSyncedOnceAfterItsMoves) {
  constexpr int kFolders = 70;
  std::vector<std::string> names;
  for (int i = 0; i < kFolders; ++i) {
    std::string folder = "d";
    folder += std::to_string(i);
    std::filesystem::create_directory(folder_.path() / folder);
    for (const char* leaf : {"/a.bin", "/b.bin"}) {
      names.push_back(folder + leaf);
      folder_.Put(names.back(), Repeated(names.back(), 50));
    }
  }
  Seen().clear();
  SetFaultHook([](FileOp op, void*) { Seen().push_back(op); return 0; }, nullptr);
  CompressFileList(ListOf(names), CompressionLevel::kRules);
  SetFaultHook(nullptr, nullptr);
  EXPECT_EQ(std::count(Seen().begin(), Seen().end(), FileOp::kReplace), 2 * kFolders);
  EXPECT_EQ(std::count(Seen().begin(), Seen().end(), FileOp::kSyncFolder), kFolders);
  EXPECT_EQ(Seen().back(), FileOp::kSyncFolder);
  for (const std::string& name : names) EXPECT_EQ(folder_.Get(name), Stream(Repeated(name, 50))) << name;
}

// The modes that write their new files ahead on workers, with six files
// of sizes that finish out of order: those that replace files (each made
// durable ahead) and those that make new ones (none made durable).
struct AheadRow {
  ModeRow mode;
  bool synced;  // every new file made durable before its move
};

std::vector<AheadRow> WritingAheadModes() {
  // Half of them large enough to be written ahead as new files too.
  const int sizes[] = {20000, 20, 9000, 5, 12000, 60};
  const uint16_t sides[] = {150, 2, 130, 1, 140, 3};
  ModeRow compress{"COMPRESS", {}, {}, {}, true};
  ModeRow decompress{"DECOMPRESS", {}, {}, {}, true};
  ModeRow replacing{"extraction over existing files", {}, {}, {}, true};
  ModeRow extraction{"extraction of new files", {}, {}, {}, false};
  ModeRow exporting{"EXPORT", {}, {}, {}, false};
  std::vector<test::ArchiveEntry> entries;
  std::vector<test::ShapeEntry> pictures;
  for (int i = 0; i < 6; ++i) {
    // Built piece by piece: GCC 12 warns wrongly about a chain of + here.
    std::string name = "f";
    name += std::to_string(i);
    name += ".bin";
    const std::string plain = Repeated(name + " ", sizes[i]);
    compress.files[name] = plain;
    decompress.files[name] = Stream(plain);
    replacing.files[name] = "the old " + name;
    entries.push_back({name, plain});
    for (ModeRow* row : {&compress, &decompress, &replacing, &extraction}) row->destinations.push_back(name);
    const uint16_t side = sides[i];
    std::string tag = "pic";
    tag += std::to_string(i);
    pictures.push_back({tag, {test::ImageRecord(0x7D, side, side, test::ColourTable(size_t{side} * side, i))}});
    std::string picture = "p/00";
    picture += std::to_string(i);
    picture += "-" + tag + ".png";
    exporting.destinations.push_back(picture);
  }
  compress.run = [names = compress.destinations] {
    CompressFileList(ListOf(names), CompressionLevel::kRules);
  };
  decompress.run = [names = decompress.destinations] { DecompressFileList(ListOf(names)); };
  replacing.files["t.viv"] = extraction.files["t.viv"] = test::BigfArchive(entries);
  replacing.run = extraction.run = [] { ExtractFileList("t.viv", fkBigArchive, ListOf({"*"})); };
  exporting.files["p.fsh"] = test::ShapeFileBytes(pictures);
  exporting.run = [] { ExportFiles({"p.fsh"}); };
  return {{compress, true}, {decompress, true}, {replacing, true}, {extraction, false}, {exporting, false}};
}

// Asks for a stop as Ctrl-C does, from whichever thread reaches the
// `at`th operation of kind `op`.
struct StopAt {
  FileOp op;
  int at;
  std::atomic<int> seen{0};
};

int RequestStopWhenDue(FileOp op, void* context) {
  auto& stop = *static_cast<StopAt*>(context);
  if (op == stop.op && ++stop.seen == stop.at) RequestStop(kExitInterrupted);
  return 0;
}

// A stop in each phase of a run whose workers write the new files ahead:
// once the first new file is written (and durable, where the mode makes it
// so), once all are, once some have been moved into place, and once all
// have (at the folder's sync or the last move, which may be after the run's
// last safe point: the run then ends as it would have). Whatever the thread
// count, the files replaced are then a prefix of the list, each file is
// whole or as before (no file, for a new one), and no temporary file stays.
TEST_F(DurableWritesTest, AStopInEachPhaseOfTheWriteAheadLeavesAPrefixReplaced) {
  struct Phase {
    const char* title;
    FileOp op;
    int at;
    // The run may end as it would have: the stop came after its last safe
    // point (at one thread, the last file's write is in its own turn).
    bool may_finish;
    bool all_moved = false;
  };
  const std::vector<Phase> synced_phases = {
      {"the first new file made durable", FileOp::kSync, 1, false},
      {"every new file made durable", FileOp::kSync, 6, true},
      {"some files moved into place", FileOp::kReplace, 3, false},
      {"every file moved into place", FileOp::kSyncFolder, 1, true, true},
  };
  const std::vector<Phase> new_file_phases = {
      {"the first new file written", FileOp::kWrite, 1, false},
      {"every new file written", FileOp::kWrite, 6, true},
      {"some files moved into place", FileOp::kReplace, 3, false},
      {"every file moved into place", FileOp::kReplace, 6, true, true},
  };
  for (const auto& entry : WritingAheadModes()) {
    // Named, not bound: a lambda may not capture a structured binding in
    // every compiler the builds use.
    const auto& row = entry.mode;
    const auto& synced = entry.synced;
    SCOPED_TRACE(row.title);
    const auto before = [&row](const std::string& name) {
      const auto found = row.files.find(name);
      return found == row.files.end() ? std::string() : found->second;
    };
    const auto lay_out = [&] {
      for (const std::string& name : row.destinations) std::filesystem::remove(folder_.path() / name);
      LayOut(row);
    };
    lay_out();
    ASSERT_EQ(Run(row), 0);
    std::map<std::string, std::string> done;
    for (const std::string& name : row.destinations) done[name] = folder_.Get(name);
    for (const int threads : {1, 3, 8}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      for (const Phase& phase : synced ? synced_phases : new_file_phases) {
        SCOPED_TRACE(phase.title);
        lay_out();
        StopAt stop{phase.op, phase.at};
        SetThreadCount(threads);
        SetFaultHook(&RequestStopWhenDue, &stop);
        const int status = Run(row);
        SetFaultHook(nullptr, nullptr);
        SetThreadCount(1);
        ResetStopState();
        if (phase.may_finish) {
          EXPECT_TRUE(status == kExitInterrupted || status == 0) << status;
        } else {
          EXPECT_EQ(status, kExitInterrupted);
        }
        size_t replaced = 0;
        while (replaced < row.destinations.size() &&
               folder_.Get(row.destinations[replaced]) == done[row.destinations[replaced]]) {
          ++replaced;
        }
        for (size_t i = replaced; i < row.destinations.size(); ++i) {
          EXPECT_EQ(folder_.Get(row.destinations[i]), before(row.destinations[i]))
              << row.destinations[i] << " changed after an unchanged one";
        }
        if (status == 0 || phase.all_moved) {
          EXPECT_EQ(replaced, row.destinations.size());
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
          EXPECT_NE(entry.path().filename().string().rfind("~0", 0), 0u) << entry.path();
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
