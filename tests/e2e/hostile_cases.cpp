// Hostile folders end to end: links planted where the program writes, a
// temporary archive name that is taken, a FIFO where a file is read, a
// linked target and an owner-only archive. Nothing may be written outside
// the folder written to, and nothing that a link leads to may be emptied.
// Every mode that writes meets every hostile layout in one table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/shape_builder.h"

namespace {

namespace fs = std::filesystem;
using quorvel::test::BigfArchive;
using quorvel::test::LiteralStream;
using quorvel::test::TwoPictureShapeFile;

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

// ---- every writer against every hostile layout --------------------------------

// A mode that writes, laid out in a folder: `prefix` ("" or "d/") is where
// its files go and how its arguments name them. Its output is the one file
// it writes there; a made-up output is a name the program chose (never
// reached through a link), the others are the file the user named.
struct Writer {
  const char* name;
  bool made_up;
  std::string folder;  // the made-up folder part on the way to the output; "" for none
  std::string output;  // below the prefix
  std::string temp;    // the temporary name beside the output
  std::function<void(const e2e::Scratch&, const std::string& prefix)> lay_out;
  std::function<std::vector<std::string>(const std::string& prefix)> arguments;
  std::string old;     // a made-up output's bytes from an earlier run, where a layout needs one
  std::function<bool(const std::string&)> is_new;
  std::string shown = "";  // the output as error lines name it, when not as above
};

bool BeginsWith(const std::string& bytes, const std::string& start) { return bytes.rfind(start, 0) == 0; }

const std::string kPlain(600, 'p');
const std::string kShape = TwoPictureShapeFile(1);
const std::string kShapeArchive = BigfArchive({{"car.fsh", kShape}});

// The first picture of another shape file of the same sizes, as EXPORT
// writes it: a picture edited for IMPORT.
const std::string& OtherPicture() {
  static const std::string png = [] {
    e2e::Scratch scratch;
    scratch.Write("o.fsh", TwoPictureShapeFile(2));
    EXPECT_EQ(scratch.Run({"EXPORT", "o.fsh"}).status, 0);
    return scratch.Read("o/000-one0.png");
  }();
  return png;
}

std::vector<Writer> Writers() {
  const std::string updated = BigfArchive({{"a.bin", "old a"}, {"b.bin", "b"}});
  return {
      {"update", false, "", "t.viv", "~0temp.viv",
       [](const e2e::Scratch& s, const std::string& p) {
         s.Write(p + "t.viv", kOld);
         s.Write(p + "b.bin", "b");
       },
       [](const std::string& p) { return std::vector<std::string>{p + "t.viv", p + "b.bin"}; }, "",
       [updated](const std::string& bytes) { return bytes == updated; }, e2e::TargetAsUsed("t.viv")},
      {"extraction", true, "sub", "sub/x.bin", "sub/~0ext00.tmp",
       [](const e2e::Scratch& s, const std::string& p) { s.Write(p + "t.viv", BigfArchive({{"sub/x.bin", "new x"}})); },
       [](const std::string&) { return std::vector<std::string>{"t.viv", "-*"}; }, "old x",
       [](const std::string& bytes) { return bytes == "new x"; }},
      {"COMPRESS", false, "", "a.bin", "~0new00.tmp",
       [](const e2e::Scratch& s, const std::string& p) { s.Write(p + "a.bin", kPlain); },
       [](const std::string& p) { return std::vector<std::string>{"COMPRESS", p + "a.bin"}; }, "",
       [](const std::string& bytes) { return BeginsWith(bytes, "\x10\xFB"); }},
      {"DECOMPRESS", false, "", "a.bin", "~0dec00.tmp",
       [](const e2e::Scratch& s, const std::string& p) { s.Write(p + "a.bin", LiteralStream(kPlain)); },
       [](const std::string& p) { return std::vector<std::string>{"DECOMPRESS", p + "a.bin"}; }, "",
       [](const std::string& bytes) { return bytes == kPlain; }},
      {"EXPORT", true, "car", "car/000-one0.png", "car/~0shp00.tmp",
       [](const e2e::Scratch& s, const std::string& p) { s.Write(p + "car.fsh", kShape); },
       [](const std::string& p) { return std::vector<std::string>{"EXPORT", p + "car.fsh"}; }, "old png",
       [](const std::string& bytes) { return BeginsWith(bytes, "\x89PNG"); }},
      {"PREVIEW", true, "", "car.html", "~0shp00.tmp",
       [](const e2e::Scratch& s, const std::string& p) { s.Write(p + "car.fsh", kShape); },
       [](const std::string& p) { return std::vector<std::string>{"PREVIEW", p + "car.fsh"}; }, "old page",
       [](const std::string& bytes) { return BeginsWith(bytes, "<!DOCTYPE html>"); }},
      {"IMPORT", false, "", "car.fsh", "~0shp00.tmp",
       [](const e2e::Scratch& s, const std::string& p) {
         s.Write(p + "car.fsh", kShape);
         s.Write(p + "car/000-one0.png", OtherPicture());
       },
       [](const std::string& p) { return std::vector<std::string>{"IMPORT", p + "car.fsh"}; }, "",
       [](const std::string& bytes) { return bytes != kShape && bytes.size() == kShape.size(); }},
      {"IMPORT into an archive", false, "", "car.viv", "~0temp.viv",
       [](const e2e::Scratch& s, const std::string& p) {
         s.Write(p + "car.viv", kShapeArchive);
         s.Write(p + "car/car.fsh/000-one0.png", OtherPicture());
       },
       [](const std::string& p) { return std::vector<std::string>{"IMPORT", p + "car.viv"}; }, "",
       [](const std::string& bytes) { return bytes != kShapeArchive && BeginsWith(bytes, "BIGF"); }},
  };
}

// The regular files below a folder and their bytes; links, FIFOs and
// devices by their kind alone (never opened, never followed).
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    const fs::file_status status = it->symlink_status(ignored);
    const std::string name = it->path().lexically_relative(folder).generic_string();
    if (fs::is_symlink(status)) {
      files[name] = "link to " + fs::read_symlink(it->path(), ignored).string();
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    } else if (!fs::is_directory(status)) {
      files[name] = "special";
    }
  }
  return files;
}

bool IsTemporaryName(const std::string& name) {
  const std::string leaf = fs::path(name).filename().string();
  return leaf == "~0temp.viv" || (BeginsWith(leaf, "~0") && leaf.size() > 4 && leaf.ends_with(".tmp"));
}

// A small file system of its own, full to the last byte, mounted at a
// folder of the scratch folder; none where the system will not mount one.
class FullDisk {
 public:
  explicit FullDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256k,mode=0777") == 0;
  }
  ~FullDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  void Fill() const {
    std::ofstream filler(at_ / "filler", std::ios::binary);
    const std::string piece(4096, 'f');
    while (filler.write(piece.data(), piece.size())) filler.flush();
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// What a layout does to a writer: lays it out, says how it is run, and
// what must come of it beyond what every row checks.
struct Cell {
  std::vector<std::string> arguments;
  bool unprivileged = false;
  int status = 0;
  std::string new_output;  // must afterwards hold new bytes; "" for none
  std::vector<std::string> links;  // must afterwards still be links
  std::string named;               // the file the run's error line must name
  bool skip = false;               // the system cannot lay it out
  bool owner_kept = false;         // the new output still belongs to kOtherUser
  std::shared_ptr<void> held;      // what must last until the checks are done
};

struct Layout {
  const char* title;
  bool linux_only;  // links to files (Wine sees the file), a mount, a device
  std::function<Cell(e2e::Scratch&, const Outside&, const Writer&)> lay_out;
};

// The ordinary user the permission rows run as (scripts/test-all.sh's).
constexpr uid_t kOtherUser = 65534;

fs::path In(const e2e::Scratch& s, const std::string& name) { return fs::path(s.path()) / name; }

// The output replaced by a link to where it was: a user-named output is
// then rebuilt at the link's end, and the link stays.
Cell LinkedTarget(const e2e::Scratch& s, const Writer& w, bool absolute) {
  w.lay_out(s, "");
  fs::create_directories(In(s, "real"));
  fs::rename(In(s, w.output), In(s, "real/" + w.output));
  fs::create_symlink(absolute ? In(s, "real/" + w.output) : fs::path("real") / w.output, In(s, w.output));
  return {w.arguments(""), false, 0, "real/" + w.output, {w.output}};
}

// A made-up output with its folder there and its place taken by `what`.
void PlantAtOutput(const e2e::Scratch& s, const Writer& w, const std::function<void(const fs::path&)>& what) {
  w.lay_out(s, "");
  fs::create_directories(In(s, w.output).parent_path());
  what(In(s, w.output));
}

// An output that is there from before, as the writer would find it.
void OldOutput(const e2e::Scratch& s, const Writer& w) {
  w.lay_out(s, "");
  if (w.made_up) s.Write(w.output, w.old);
}

std::vector<Layout> Layouts() {
  return {
      {"a link at the leaf", true,
       [](const e2e::Scratch& s, const Outside& o, const Writer& w) {
         if (!w.made_up) return LinkedTarget(s, w, false);
         PlantAtOutput(s, w, [&](const fs::path& at) { fs::create_symlink(o.path / "victim", at); });
         return Cell{w.arguments(""), false, 9, "", {w.output}};
       }},
      {"an absolute link at the leaf", true,
       [](const e2e::Scratch& s, const Outside& o, const Writer& w) {
         if (!w.made_up) return LinkedTarget(s, w, true);
         PlantAtOutput(s, w, [&](const fs::path& at) { fs::create_symlink(o.path / "victim", at); });
         return Cell{w.arguments(""), false, 9, "", {w.output}};
       }},
      {"a link at a folder part", false,
       [](const e2e::Scratch& s, const Outside& o, const Writer& w) {
         if (w.made_up && !w.folder.empty()) {
           w.lay_out(s, "");
           fs::create_directory_symlink(o.path, In(s, w.folder));
           return Cell{w.arguments(""), false, 9, "", {w.folder}};
         }
         // The folder the user named is reached through its link.
         w.lay_out(s, "real/");
         fs::create_directory_symlink("real", In(s, "d"));
         return Cell{w.arguments("d/"), false, 0, "real/" + w.output, {"d"}};
       }},
      {"a link at the temporary name", true,
       [](const e2e::Scratch& s, const Outside& o, const Writer& w) {
         w.lay_out(s, "");
         fs::create_directories(In(s, w.temp).parent_path());
         fs::create_symlink(o.path / "victim", In(s, w.temp));
         // The update's fixed name stops it; the others take the next number.
         const bool fixed = w.temp == "~0temp.viv";
         return Cell{w.arguments(""), false, fixed ? 5 : 0, fixed ? "" : w.output, {w.temp}};
       }},
      {"a dangling link at the leaf", true,
       [](const e2e::Scratch& s, const Outside& o, const Writer& w) {
         PlantAtOutput(s, w, [&](const fs::path& at) {
           fs::remove(at);
           fs::create_symlink(o.path / "none", at);
         });
         // A name the user gave that leads nowhere is no file to work on.
         return Cell{w.arguments(""), false, w.made_up ? 9 : 2, "", {w.output}};
       }},
      {"a hard-linked output", false,
       [](const e2e::Scratch& s, const Outside&, const Writer& w) {
         OldOutput(s, w);
         fs::create_hard_link(In(s, w.output), In(s, "twin"));
         return Cell{w.arguments(""), false, 0, w.output, {}};
       }},
      {"a read-only output, run by an ordinary user", false,
       [](const e2e::Scratch& s, const Outside&, const Writer& w) {
         OldOutput(s, w);
         for (auto it = fs::recursive_directory_iterator(s.path()); it != fs::recursive_directory_iterator(); ++it) {
           if (it->is_directory()) fs::permissions(it->path(), fs::perms::all);
         }
         fs::permissions(In(s, w.output), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return Cell{w.arguments(""), true, 5, "", {}, e2e::FailedFileLine(w.shown.empty() ? w.output : w.shown, 5)};
       }},
      {"an output another user owns, run as root", true,
       [](const e2e::Scratch& s, const Outside&, const Writer& w) {
         if (geteuid() != 0) return Cell{.skip = true};
         OldOutput(s, w);
         EXPECT_EQ(chown(In(s, w.output).c_str(), kOtherUser, kOtherUser), 0);
         return Cell{.arguments = w.arguments(""), .new_output = w.output, .owner_kept = true};
       }},
      {"a FIFO at the output", false,
       [](const e2e::Scratch& s, const Outside&, const Writer& w) {
         PlantAtOutput(s, w, [&](const fs::path& at) {
           fs::remove(at);
           EXPECT_EQ(mkfifo(at.c_str(), 0600), 0);
         });
         return Cell{w.arguments(""), false, 5, "", {}};
       }},
      {"a full disk", true,
       [](e2e::Scratch& s, const Outside&, const Writer& w) {
         auto disk = std::make_shared<FullDisk>(In(s, "disk"));
         if (!disk->mounted()) return Cell{.skip = true};
         w.lay_out(s, "disk/");
         if (w.made_up) s.Write("disk/" + w.output, w.old);
         s.StartIn("disk");
         disk->Fill();
         // An archive's rebuild asks for the room first; the others meet the
         // full disk.
         const int status = w.temp == "~0temp.viv" ? 3 : 112;
         return Cell{.arguments = w.arguments(""), .status = status, .held = disk};
       }},
      {"/dev/full at the output", true,
       [](const e2e::Scratch& s, const Outside&, const Writer& w) {
         PlantAtOutput(s, w, [&](const fs::path& at) {
           fs::remove(at);
           fs::create_symlink("/dev/full", at);
         });
         return Cell{w.arguments(""), false, w.made_up ? 9 : 5, "", {w.output}};
       }},
  };
}

// Each cell: the exit status, nothing outside the folder changed, every
// file old or new (the output the only new one), no temporary file left,
// and the links there still links.
TEST(HostileFolders, EveryWriterAgainstEveryLayout) {
  for (const Layout& layout : Layouts()) {
    if (layout.linux_only && !LinksAreSeen()) continue;
    for (const Writer& writer : Writers()) {
      SCOPED_TRACE(std::string(layout.title) + ", " + writer.name);
      e2e::Scratch scratch;
      Outside outside;
      std::ofstream(outside.path / "victim") << "precious";
      const Cell run = layout.lay_out(scratch, outside, writer);
      if (run.skip) continue;
      const auto before = Snapshot(scratch.path());
      const auto outside_before = Snapshot(outside.path);
      const e2e::RunResult result = scratch.Run(run.arguments, run.unprivileged);
      EXPECT_EQ(result.status, run.status) << result.output << result.errors;
      EXPECT_EQ(Snapshot(outside.path), outside_before);
      const auto after = Snapshot(scratch.path());
      for (const auto& [name, bytes] : after) {
        SCOPED_TRACE(name);
        if (name == run.new_output) {
          EXPECT_TRUE(writer.is_new(bytes)) << bytes.size() << " bytes; " << result.output;
        } else if (const auto old = before.find(name); old != before.end()) {
          EXPECT_TRUE(old->second == bytes) << "changed";
        } else {
          EXPECT_FALSE(IsTemporaryName(name)) << "left behind";
        }
      }
      for (const auto& [name, bytes] : before) EXPECT_EQ(after.count(name), 1u) << name << " gone";
      if (!run.new_output.empty()) {
        EXPECT_EQ(after.count(run.new_output), 1u);
      }
      for (const std::string& link : run.links) EXPECT_TRUE(fs::is_symlink(In(scratch, link))) << link;
      if (run.owner_kept) {
        struct stat info{};
        ASSERT_EQ(stat(In(scratch, run.new_output).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kOtherUser);
        EXPECT_EQ(info.st_gid, kOtherUser);
      }
      if (!run.named.empty()) {
        const std::vector<std::string> messages = e2e::OwnMessages(result.errors);
        EXPECT_NE(std::find(messages.begin(), messages.end(), run.named), messages.end()) << result.errors;
      }
    }
  }
}

// ---- every writer stopped from outside in the middle --------------------------

// A run of each writer long enough to be stopped in the middle: thousands
// of progress lines under long names, far more than a pipe holds, so a
// reader that stops reading holds the run until the stop comes. Names come
// from list files, as no command line holds them all on Windows.
struct LongRun {
  const char* name;
  std::function<void(const e2e::Scratch&)> lay_out;
  std::vector<std::string> arguments;
  std::string started;  // a progress line's first word, once it is under way
  std::function<bool(const std::string&)> is_new;
};

constexpr int kManyFiles = 2000;
const std::string kLongName(150, 'n');

std::string ManyNames(const e2e::Scratch& s, const std::string& extension,
                      const std::function<void(const std::string&)>& lay_out_one) {
  std::string list;
  for (int i = 0; i < kManyFiles; ++i) {
    const std::string name = kLongName + std::to_string(10000 + i) + extension;
    lay_out_one(name);
    list += name + "\r\n";
  }
  s.Write("names.txt", list);
  return list;
}

std::string ManyPictures() {
  std::vector<quorvel::test::ShapeEntry> entries;
  for (int i = 0; i < kManyFiles; ++i) {
    entries.push_back({std::to_string(1000 + i % 9000),
                       {quorvel::test::ImageRecord(0x7D, 1, 1, quorvel::test::ColourTable(1, i))}});
  }
  return quorvel::test::ShapeFileBytes(entries);
}

std::vector<LongRun> LongRuns() {
  const std::string pictures = kLongName + ".fsh";
  return {
      {"update",
       [](const e2e::Scratch& s) { ManyNames(s, ".bin", [&](const std::string& n) { s.Write(n, "x"); }); s.Write("t.viv", kOld); },
       {"t.viv", "@names.txt"}, "Adding ", [](const std::string&) { return false; }},
      {"extraction",
       [](const e2e::Scratch& s) {
         std::vector<quorvel::test::ArchiveEntry> entries;
         for (int i = 0; i < kManyFiles; ++i) entries.push_back({"sub/" + kLongName + std::to_string(i), "new x"});
         s.Write("t.viv", BigfArchive(entries));
       },
       {"t.viv", "-*"}, "Extracting ", [](const std::string& bytes) { return bytes == "new x"; }},
      {"COMPRESS",
       [](const e2e::Scratch& s) { ManyNames(s, ".bin", [&](const std::string& n) { s.Write(n, kPlain); }); },
       {"COMPRESS", "@names.txt"}, "Compressing ", [](const std::string& bytes) { return BeginsWith(bytes, "\x10\xFB"); }},
      {"DECOMPRESS",
       [](const e2e::Scratch& s) { ManyNames(s, ".bin", [&](const std::string& n) { s.Write(n, LiteralStream(kPlain)); }); },
       {"DECOMPRESS", "@names.txt"}, "Decompressing ", [](const std::string& bytes) { return bytes == kPlain; }},
      {"EXPORT", [pictures](const e2e::Scratch& s) { s.Write(pictures, ManyPictures()); },
       {"EXPORT", pictures}, "Exporting ", [](const std::string& bytes) { return BeginsWith(bytes, "\x89PNG"); }},
      {"PREVIEW", [pictures](const e2e::Scratch& s) { s.Write(pictures, ManyPictures()); },
       {"PREVIEW", pictures}, "Previewing ", [](const std::string&) { return false; }},
      {"IMPORT",
       [](const e2e::Scratch& s) {
         ManyNames(s, ".fsh", [&](const std::string& n) {
           s.Write(n, kShape);
           s.Write(n.substr(0, n.size() - 4) + "/000-one0.png", OtherPicture());
         });
       },
       {"IMPORT", "@names.txt"}, "Importing ",
       [](const std::string& bytes) { return bytes != kShape && bytes.size() == kShape.size(); }},
  };
}

// Each row: the exit status of the stop, every file old or new (whole, never
// part of one), and no temporary file left.
TEST(HostileFolders, EveryWriterStoppedInTheMiddle) {
  for (const LongRun& writer : LongRuns()) {
    for (const e2e::OutsideStop& stop : e2e::OutsideStops()) {
      SCOPED_TRACE(std::string(writer.name) + ", " + stop.title);
      if (e2e::UnderWine() && !stop.under_wine) continue;
      e2e::Scratch scratch;
      writer.lay_out(scratch);
      const auto before = Snapshot(scratch.path());
      const std::unique_ptr<e2e::Background> run = scratch.Start(e2e::ProgramPath(), writer.arguments);
      ASSERT_NE(run, nullptr);
      ASSERT_TRUE(run->WaitForOutput(writer.started));
      run->Stop(stop);
      const e2e::RunResult result = run->Finish();
      EXPECT_EQ(result.status, stop.status) << result.errors;
      for (const auto& [name, bytes] : Snapshot(scratch.path())) {
        const auto old = before.find(name);
        if (old != before.end() && old->second == bytes) continue;
        if (IsTemporaryName(name)) {
          ADD_FAILURE() << name << " left behind";
        } else {
          EXPECT_TRUE(writer.is_new(bytes)) << name << " is neither old nor new";
        }
      }
    }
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
