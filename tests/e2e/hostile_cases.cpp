// Hostile folders end to end: links planted where the program writes, a
// temporary archive name that is taken, a FIFO where a file is read, a
// linked target and an owner-only archive. Nothing may be written outside
// the folder written to, and nothing that a link leads to may be emptied.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"

namespace {

namespace fs = std::filesystem;
using quorvel::test::BigfArchive;

// A folder outside the scratch folder, removed at the end.
struct Outside {
  // The process id keeps two test processes apart and serial keeps two objects of one process
  // apart. This initializer runs before the constructor body, so the name is settled before the
  // folder is made.
  fs::path path = fs::temp_directory_path() /
                  ("quorvel-outside-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  Outside() { fs::create_directories(path); }
  // The error_code overload reports a failed removal through its argument, so an entry that can't
  // be deleted does not make the destructor throw.
  ~Outside() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  // A file that can't be opened reads as an empty string, so comparing with a non-empty text also
  // catches a victim that has been deleted.
  std::string Read(const std::string& name) const {
    std::ifstream in(path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static inline int serial = 0;
};

// Symbolic links made on the host are no reparse points to the Windows
// build under Wine, which follows them as the system's own files: the link
// rows say what Linux does.
bool LinksAreSeen() { return !e2e::UnderWine(); }

// One row of the table: lay_out prepares both folders, the program runs once with arguments, then
// status and check judge the result. Rows fills the fields by position, so their order here
// matters.
struct Row {
  const char* title;
  // True for rows that depend on symbolic links being recognised; the test passes over these under
  // Wine.
  bool needs_links;
  std::function<void(const e2e::Scratch&, const Outside&)> lay_out;
  std::vector<std::string> arguments;
  int status;
  // May be null when the exit status says enough; the test looks before calling it.
  std::function<void(const e2e::Scratch&, const Outside&, const e2e::RunResult&)> check;
};

// The archive that the update rows start from. Rows that must fail compare the target with these
// exact bytes afterwards.
const std::string kOld = BigfArchive({{"a.bin", "old a"}});

std::vector<Row> Rows() {
  return {
      {"a link at a folder part: refused, the other entries extracted", true,
       [](const e2e::Scratch& s, const Outside& o) {
         // The refused entry comes first and the harmless one second, so finding ok.txt afterwards
         // shows that the run went on after the refusal. Status 9 still reports that something was
         // refused.
         s.Write("t.viv", BigfArchive({{"link/pwned.txt", "x"}, {"ok.txt", "fine"}}));
         fs::create_directory_symlink(o.path, fs::path(s.path()) / "link");
       },
       {"t.viv", "-*"}, 9,
       [](const e2e::Scratch& s, const Outside& o, const e2e::RunResult& r) {
         EXPECT_FALSE(fs::exists(o.path / "pwned.txt"));
         EXPECT_EQ(s.Read("ok.txt"), "fine");
         EXPECT_NE(r.output.find("QUORVEL ERROR: Unsafe Entry Name link/pwned.txt"), std::string::npos);
       }},
      {"a link at a folder part, by plain name", true,
       [](const e2e::Scratch& s, const Outside& o) {
         // The stored name has a backslash between folder and file, and the argument names it the
         // same way. The link must be noticed with this separator and for a single named entry
         // too, not just for "-*" and "/".
         s.Write("t.viv", BigfArchive({{"link\\pwned.txt", "x"}}));
         fs::create_directory_symlink(o.path, fs::path(s.path()) / "link");
       },
       {"t.viv", "-link\\pwned.txt"}, 9,
       [](const e2e::Scratch&, const Outside& o, const e2e::RunResult&) {
         EXPECT_FALSE(fs::exists(o.path / "pwned.txt"));
       }},
      {"a link at the leaf: refused, what it leads to untouched", true,
       [](const e2e::Scratch& s, const Outside& o) {
         // The unnamed stream is closed at the end of the statement, so the text is in the file
         // before the program starts.
         std::ofstream(o.path / "secret.txt") << "secret";
         s.Write("t.viv", BigfArchive({{"victim.txt", "overwritten"}, {"ok.txt", "fine"}}));
         fs::create_symlink(o.path / "secret.txt", fs::path(s.path()) / "victim.txt");
       },
       {"t.viv", "-victim.txt", "ok.txt"}, 9,
       [](const e2e::Scratch& s, const Outside& o, const e2e::RunResult&) {
         EXPECT_EQ(o.Read("secret.txt"), "secret");
         // Still being a link shows that the entry was not extracted by replacing the link with a
         // plain file; the check before it shows that the link was not followed either.
         EXPECT_TRUE(fs::is_symlink(fs::path(s.path()) / "victim.txt"));
         EXPECT_EQ(s.Read("ok.txt"), "fine");
       }},
      {"a stored name too long for the system: refused, the run goes on", false,
       [](const e2e::Scratch& s, const Outside&) {
         // The name has 304 bytes, 300 times "n" and ".bin", more than the 255 that common file
         // systems take for one name. Creating the file therefore fails in the system, and the
         // next entry must still come out.
         s.Write("t.viv", BigfArchive({{std::string(300, 'n') + ".bin", "long"}, {"ok.txt", "fine"}}));
       },
       {"t.viv", "-*"}, 9,
       [](const e2e::Scratch& s, const Outside&, const e2e::RunResult&) {
         EXPECT_EQ(s.Read("ok.txt"), "fine");
       }},
      {"a link at ~0temp.viv stops the update before anything is written", true,
       [](const e2e::Scratch& s, const Outside& o) {
         std::ofstream(o.path / "victim") << "precious";
         s.Write("t.viv", kOld);
         s.Write("b.bin", "b");
         // Opening this name for writing in the usual way would follow the link and empty the
         // victim before a byte of the archive was written.
         fs::create_symlink(o.path / "victim", fs::path(s.path()) / "~0temp.viv");
       },
       {"t.viv", "b.bin"}, 5,
       [](const e2e::Scratch& s, const Outside& o, const e2e::RunResult&) {
         EXPECT_EQ(o.Read("victim"), "precious");
         EXPECT_EQ(s.Read("t.viv"), kOld);
       }},
      {"a hard-linked ~0temp.viv stops the update before anything is written", false,
       [](const e2e::Scratch& s, const Outside&) {
         s.Write("precious", "precious");
         s.Write("t.viv", kOld);
         s.Write("b.bin", "b");
         // A hard link is an ordinary file by type, so a test for symbolic links does not notice
         // it. Writing to the temporary name would change "precious" as well, because both names
         // share one file.
         fs::create_hard_link(fs::path(s.path()) / "precious", fs::path(s.path()) / "~0temp.viv");
       },
       {"t.viv", "b.bin"}, 5,
       [](const e2e::Scratch& s, const Outside&, const e2e::RunResult&) {
         EXPECT_EQ(s.Read("precious"), "precious");
         EXPECT_EQ(s.Read("t.viv"), kOld);
       }},
      {"a FIFO listed as a file is a runtime error, never a hang", false,
       [](const e2e::Scratch& s, const Outside&) {
         s.Write("t.viv", kOld);
         // Opening a FIFO to read normally blocks until a writer comes, and none does here, so the
         // program has to tell it from a plain file without waiting. ASSERT_EQ leaves just this
         // lambda when mkfifo fails; the run still follows.
         ASSERT_EQ(mkfifo((fs::path(s.path()) / "pipe.bin").c_str(), 0600), 0);
       },
       {"t.viv", "pipe.bin"}, 5,
       [](const e2e::Scratch& s, const Outside&, const e2e::RunResult&) {
         EXPECT_EQ(s.Read("t.viv"), kOld);
       }},
      {"a FIFO as the list file too", false,
       [](const e2e::Scratch& s, const Outside&) {
         s.Write("t.viv", kOld);
         // The same trap on another path: the list file is read for its names, not stored as an
         // entry.
         ASSERT_EQ(mkfifo((fs::path(s.path()) / "list.txt").c_str(), 0600), 0);
       },
       {"t.viv", "@list.txt"}, 5, nullptr},
      {"a linked target is rebuilt where the link leads, and stays a link", true,
       [](const e2e::Scratch& s, const Outside&) {
         s.Write("real/game.viv", kOld);
         s.Write("b.bin", "b");
         // A relative link text is resolved from the folder that holds the link, here the scratch
         // folder, so it leads to real/game.viv below it.
         fs::create_symlink("real/game.viv", fs::path(s.path()) / "link.viv");
       },
       {"link.viv", "b.bin"}, 0,
       [](const e2e::Scratch& s, const Outside&, const e2e::RunResult&) {
         // Moving a finished archive over the typed name would put a plain file in the link's
         // place and leave real/game.viv old. The two checks together rule that out.
         EXPECT_TRUE(fs::is_symlink(fs::path(s.path()) / "link.viv"));
         EXPECT_EQ(s.Read("real/game.viv"), BigfArchive({{"a.bin", "old a"}, {"b.bin", "b"}}));
       }},
      {"COMPRESS through a link: the file it leads to, the link stays", true,
       [](const e2e::Scratch& s, const Outside&) {
         s.Write("real/a.bin", std::string(500, 'a'));
         fs::create_symlink("real/a.bin", fs::path(s.path()) / "a.bin");
       },
       {"COMPRESS", "a.bin"}, 0,
       [](const e2e::Scratch& s, const Outside&, const e2e::RunResult&) {
         EXPECT_TRUE(fs::is_symlink(fs::path(s.path()) / "a.bin"));
         // Reads the file behind the link: a compressed stream begins with the bytes 10 FB, while
         // the 500 letters laid out began with "aa".
         EXPECT_EQ(s.Read("real/a.bin").substr(0, 2), "\x10\xFB");
       }},
  };
}

TEST(HostileFolders, NothingIsWrittenOutsideAndNothingALinkLeadsToIsEmptied) {
  // Both folders are made anew inside the loop, so nothing planted by one row reaches the next.
  // The trace adds the row's title to failures, including those raised inside lay_out and check.
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.title);
    if (row.needs_links && !LinksAreSeen()) continue;
    e2e::Scratch scratch;
    Outside outside;
    row.lay_out(scratch, outside);
    const e2e::RunResult result = scratch.Run(row.arguments);
    EXPECT_EQ(result.status, row.status) << result.output << result.errors;
    if (row.check) row.check(scratch, outside, result);
  }
}

// The temporary archive of an owner-only archive is never readable by
// others, from its first moment: watched while a large update runs.
TEST(HostileFolders, TemporaryArchiveOfAnOwnerOnlyArchiveIsNeverReadableByOthers) {
  if (e2e::UnderWine()) GTEST_SKIP() << "no mode bits on Windows";
  e2e::Scratch scratch;
  scratch.Write("t.viv", kOld);
  // Mode 0600, set before the run, since it is what the temporary archive and the rebuilt one are
  // measured against.
  fs::permissions(fs::path(scratch.path()) / "t.viv", fs::perms::owner_read | fs::perms::owner_write);
  {
    // The block closes the stream, which writes out what it still buffers, before the program
    // reads the file. 64 pieces of 1 MiB make 64 MiB, enough to keep the temporary archive in
    // place for a while.
    std::ofstream big(fs::path(scratch.path()) / "big.bin", std::ios::binary);
    const std::string piece(1 << 20, 'b');
    for (int i = 0; i < 64; ++i) big << piece;
  }
  const fs::path temp = fs::path(scratch.path()) / "~0temp.viv";
  std::atomic<bool> stop{false};
  int seen = 0;
  int readable = 0;
  // Polls without a pause, to catch even a short moment with wider permissions. The thread uses
  // local variables by reference, so it has to be joined before the test returns.
  std::thread watcher([&] {
    while (!stop) {
      struct stat info{};
      // Fails while the temporary archive does not exist, before it is created and once it is
      // gone; those rounds count for nothing.
      if (stat(temp.c_str(), &info) == 0) {
        ++seen;
        // 077 covers the permission bits of group and others. Mode 0600 gives 0 here, while 0644
        // gives 044 and counts as readable.
        if ((info.st_mode & 077) != 0) ++readable;
      }
    }
  });
  const e2e::RunResult result = scratch.Run({"t.viv", "big.bin"});
  // Has to come before join, which would otherwise wait forever. The two counters are plain
  // integers and may be read once join has returned.
  stop = true;
  watcher.join();
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(readable, 0) << "seen " << seen << " times";
  // The rebuilt archive must keep the owner-only mode too, not just the temporary one.
  EXPECT_EQ(fs::status(fs::path(scratch.path()) / "t.viv").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
