// IMPORT run in-process in a scratch folder, after EXPORT: unedited pictures
// leave every file as it was, an edited one lands in its shape file or its
// archive entry, bad pictures stop the run before anything is touched, and a
// stop at any file operation leaves every file whole, old or new.
#include "modes/import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/formats.h"
#include "codec/decoder.h"
#include "modes/export.h"
#include "shapes/images/png.h"
#include "shapes/pixels.h"
#include "shapes/shape_file.h"
#include "support/console.h"
#include "support/file_ops.h"
#include "support/stop.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/png_reader.h"
#include "tests/helpers/shape_builder.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

// The mode as a run without "--best" calls it.
void ImportByRules(const std::vector<std::string>& names) { ImportPictures(names, {.level = CompressionLevel::kRules, .new_palette = false, .shape_id = std::nullopt}); }

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::ShapeEntry;
using test::ShapeRecord;

// The span views the string's own bytes and copies nothing, so the string must outlive each use of
// the result.
std::span<const uint8_t> Span(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// A shape file of several formats: an attached palette, a global one, a
// compressed record, mipmaps, an attachment and trailing bytes.
std::string Shapes(uint32_t seed) {
  // Nine colours for the 3 by 3 picture, one per pixel. The other records are given their counts
  // the same way, such as 12 for 4 by 3.
  ShapeRecord compressed = test::ImageRecord(0x7E, 3, 3, test::ColourTable(9, seed));
  compressed.compress = true;
  ShapeRecord name;
  name.code = 0x70;
  name.short_header = true;
  // The explicit length of 8 keeps the four zero bytes; built from the bare literal, the string
  // would end after "name".
  name.data = std::string("name\0\0\0\0", 8);
  // The order here fixes the numbers in the exported names that the tests use: tex0 is
  // 001-tex0.png, ind0 is 002-ind0.png and "565 " is 004-565_.png. The palette takes number 0, so
  // an entry added before the end shifts those after it.
  const std::vector<ShapeEntry> entries = {
      {"!pal", {test::ImageRecord(0x24, 4, 1, test::ColourTable(4, seed + 1))}},
      {"tex0", {test::ImageRecord(0x7D, 4, 3, test::ColourTable(12, seed + 2)), name}},
      {"ind0", {test::ImageRecord(0x7B, 2, 2, {{0}, {1}, {2}, {3}})}},
      {"zip0", {compressed}},
      {"565 ", {test::ImageRecord(0x78, 5, 2, test::ColourTable(10, seed + 3))}},
  };
  test::ShapeLayout layout;
  layout.after_directory = test::BuyErtsPadding(entries.size());
  layout.trailing = "tail";
  return test::ShapeFileBytes(entries, layout);
}

// A mode that returns leaves status 0 and an empty message; a stop fills in both. The console text
// is kept either way.
struct RunOutcome {
  int status = 0;
  std::string message;
  std::string output;
};

class ImportTest : public test::InTempFolderTest {
 protected:
  // The mode is a plain function pointer, so ExportFiles and ImportByRules fit as they are, while
  // ImportPictures, with its second argument, needs the wrapper.
  static RunOutcome Run(void (*mode)(const std::vector<std::string>&), const std::vector<std::string>& names) {
    RunOutcome outcome;
    std::string* const previous = console::CaptureOutput(&outcome.output);
    try {
      mode(names);
    } catch (const ProgramStop& stop) {
      outcome.status = stop.status();
      outcome.message = stop.message();
    }
    // Reached after a return and after a stop alike. The capture points into this call's outcome,
    // so the earlier target has to be back before the next console output.
    console::CaptureOutput(previous);
    return outcome;
  }

  void Put(const std::string& name, const std::string& bytes) const {
    // A name such as car/notes.txt may come before its folder exists. For a name without a folder
    // the parent is the temporary folder itself, and the call changes nothing.
    fs::create_directories((folder_.path() / name).parent_path());
    folder_.Put(name, bytes);
  }
  std::string Get(const std::string& name) const { return folder_.Get(name); }

  // Every file below the folder with its content.
  std::vector<std::pair<std::string, std::string>> Snapshot() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      if (!entry.is_regular_file()) continue;
      // Forward slashes on every platform, so that names compare equal to those written in the
      // tests.
      const std::string name = fs::relative(entry.path(), folder_.path()).generic_string();
      files.emplace_back(name, Get(name));
    }
    // Directory iteration has no promised order; sorting lets two snapshots be compared with a
    // plain ==.
    std::sort(files.begin(), files.end());
    return files;
  }

  // Changes one pixel of a PNG that EXPORT wrote.
  void EditPixel(const std::string& png_name, size_t pixel, uint8_t red) const {
    // The PNG is decoded, changed and encoded again, so its file bytes may differ elsewhere while
    // just one pixel value does. The size and the presence of alpha are carried over.
    const test::DecodedPng png = test::ReadPng(Get(png_name));
    ASSERT_TRUE(png.ok) << png_name;
    shapes::Picture picture;
    picture.width = static_cast<uint32_t>(png.width);
    picture.height = static_cast<uint32_t>(png.height);
    picture.has_alpha = png.channels == 4;
    picture.rgba = png.rgba;
    // The decoded pixels take four bytes each, red first, even when the PNG has three channels:
    // pixel 5 has its red at byte 20.
    picture.rgba[pixel * 4] = red;
    const Bytes bytes = shapes::EncodePng(picture);
    Put(png_name, std::string(bytes.begin(), bytes.end()));
  }

  // The picture an entry of a shape file shows.
  static shapes::Picture Shown(const std::string& shape_bytes, size_t entry) {
    // The entry is a directory index that counts the palette, so 1 is tex0 and 4 is the last
    // picture, matching the numbers in the PNG names.
    const shapes::ReadResult read = shapes::ReadShapeFile(Span(shape_bytes));
    EXPECT_EQ(read.status, shapes::ReadStatus::kOk);
    return shapes::DecodeEntryPicture(read.file, Span(shape_bytes), entry).picture;
  }
};

std::string Decoded(const std::string& stream) {
  std::vector<uint8_t> out;
  EXPECT_EQ(DecodeStream(Span(stream), out), DecodeStatus::kOk);
  return std::string(out.begin(), out.end());
}

// The data of the archive's entries, in directory order.
std::vector<std::string> EntryData(const std::string& archive) {
  const std::optional<Directory> directory =
      ParseDirectory(Layout::kBigf, Span(archive), static_cast<int64_t>(archive.size()));
  EXPECT_TRUE(directory);
  std::vector<std::string> data;
  for (const DirectoryEntry& entry : directory->entries) {
    // Offset counts from the start of the archive. The bytes are taken as stored, so a compressed
    // entry is still a stream here and needs Decoded before Shown.
    data.push_back(archive.substr(static_cast<size_t>(entry.Offset), static_cast<size_t>(entry.Size)));
  }
  return data;
}

// The first and last names are equal when case is ignored, so the last one's pictures go to a
// folder ending in ~2. The third entry is stored as a stream, and the second must pass through
// untouched.
std::string Archive() {
  return test::BigfArchive({{"car.fsh", Shapes(1)},
                            {"readme.txt", "not a picture"},
                            {"dash.fsh", test::LiteralStream(Shapes(2))},
                            {"CAR.FSH", Shapes(3)}});
}

TEST_F(ImportTest, UneditedPicturesLeaveEveryFileAsItWas) {
  Put("car.fsh", Shapes(1));
  Put("whole.qfs", test::LiteralStream(Shapes(2)));
  // The shape file and the archive share the folder car without clashing: the first has its
  // pictures directly in it, the second in a subfolder per entry.
  Put("car.viv", Archive());
  ASSERT_EQ(Run(ExportFiles, {"car.fsh", "whole.qfs", "car.viv"}).status, 0);
  // Taken after the export, so the comparison covers the pictures too and would also show a
  // temporary file left behind.
  const auto before = Snapshot();
  const RunOutcome outcome = Run(ImportByRules, {"car.fsh", "whole.qfs", "car.viv"});
  EXPECT_EQ(outcome.status, 0) << outcome.message;
  EXPECT_EQ(outcome.output,
            "Nothing To Import For car.fsh\nNothing To Import For whole.qfs\nNothing To Import For car.viv");
  EXPECT_EQ(Snapshot(), before);
}

// Names whose folders would collide: each entry has pictures of its own,
// and EXPORT then IMPORT with nothing edited leaves the archive as it was,
// so each folder went back to the entry it came from. Both builds find
// folders ignoring case and take `\` as `/`, so the folders are the same
// on both.
TEST_F(ImportTest, CollidingNamesGetFoldersOneToOne) {
  struct Row {
    std::vector<std::string> names;
    std::vector<std::string> folders;
  };
  const Row rows[] = {
      {{"x.fsh~2", "x.fsh", "x.fsh"}, {"x.fsh~2", "x.fsh", "x.fsh~3"}},
      {{"x.fsh", "X.FSH", "x.fsh~2"}, {"x.fsh", "X.FSH~3", "x.fsh~2"}},
      {{"d/x.fsh", "d\\x.fsh", "D\\X.fsh"}, {"d/x.fsh", "d/x.fsh~2", "d/X.fsh~3"}},
      {{"a.fsh", "A.fsh~2", "a.FSH", "a.fsh~3", "a.fsh"}, {"a.fsh", "A.fsh~2", "a.FSH~4", "a.fsh~3", "a.fsh~5"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.names.front() + ", " + row.names[1]);
    fs::remove_all(folder_.path() / "car");
    std::vector<test::ArchiveEntry> entries;
    for (size_t i = 0; i < row.names.size(); ++i) {
      entries.push_back({row.names[i], Shapes(10 + 7 * static_cast<uint32_t>(i))});
    }
    const std::string archive = test::BigfArchive(entries);
    Put("car.viv", archive);
    const RunOutcome exported = Run(ExportFiles, {"car.viv"});
    ASSERT_EQ(exported.status, 0);
    for (size_t i = 0; i < row.folders.size(); ++i) {
      const std::string folder = "car/" + row.folders[i];
      ASSERT_FALSE(Get(folder + "/001-tex0.png").empty()) << folder;
    }
    const RunOutcome outcome = Run(ImportByRules, {"car.viv"});
    EXPECT_EQ(outcome.status, 0) << outcome.message;
    EXPECT_EQ(outcome.output, "Nothing To Import For car.viv");
    EXPECT_EQ(Get("car.viv"), archive);
  }
}

TEST_F(ImportTest, AnEditedPictureLandsInItsShapeFile) {
  const std::string original = Shapes(1);
  Put("car.fsh", original);
  Put("whole.qfs", test::LiteralStream(original));
  ASSERT_EQ(Run(ExportFiles, {"car.fsh", "whole.qfs"}).status, 0);
  // Both files hold the same shapes and get the same edit, which is why the decoded stream can be
  // compared with the plain file at the end.
  EditPixel("car/001-tex0.png", 5, 0x42);
  EditPixel("whole/001-tex0.png", 5, 0x42);
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(folder_.path() / "car.fsh", mode);
  // Read back rather than taken from the requested mode, because a platform may not keep every bit
  // that was asked for.
  const fs::perms before = fs::status(folder_.path() / "car.fsh").permissions();
  const RunOutcome outcome = Run(ImportByRules, {"car.fsh", "whole.qfs"});
  ASSERT_EQ(outcome.status, 0) << outcome.message;
  EXPECT_EQ(outcome.output, "Importing car.fsh\nImporting whole.qfs");
  EXPECT_EQ(fs::status(folder_.path() / "car.fsh").permissions(), before) << "the mode bits stay";

  const std::string plain = Get("car.fsh");
  EXPECT_EQ(plain.size(), original.size());
  EXPECT_EQ(Shown(plain, 1).rgba[20], 0x42);
  // Only the one byte of that pixel's red differs.
  size_t differences = 0;
  for (size_t i = 0; i < plain.size(); ++i) differences += plain[i] != original[i];
  EXPECT_EQ(differences, 1u);
  // The whole-file stream is a 10 FB stream again, of the same shape file.
  const std::string whole = Get("whole.qfs");
  EXPECT_EQ(whole.substr(0, 2), "\x10\xFB");
  EXPECT_EQ(Decoded(whole), plain);
}

TEST_F(ImportTest, ASharedPaletteStaysAndALineCountsThePixelsItLacks) {
  const std::string original = Shapes(1);
  Put("car.fsh", original);
  ASSERT_EQ(Run(ExportFiles, {"car.fsh"}).status, 0);
  EditPixel("car/002-ind0.png", 0, 0x01);
  EditPixel("car/002-ind0.png", 3, 0x02);
  const RunOutcome outcome = Run(ImportByRules, {"car.fsh"});
  ASSERT_EQ(outcome.status, 0) << outcome.message;
  EXPECT_EQ(outcome.output,
            "car.fsh entry 2: 2 pixels not in the shared palette took the nearest colour (--new-palette makes it "
            "anew)\nImporting car.fsh");
  const std::string rebuilt = Get("car.fsh");
  const shapes::ReadResult before = shapes::ReadShapeFile(Span(original));
  const shapes::ReadResult after = shapes::ReadShapeFile(Span(rebuilt));
  const shapes::ByteRange palette = before.file.entries[0].first().bytes;
  EXPECT_EQ(after.file.entries[0].first().bytes.offset, palette.offset);
  EXPECT_EQ(rebuilt.substr(palette.offset, palette.size), original.substr(palette.offset, palette.size));
}

TEST_F(ImportTest, AnEditedPictureLandsInItsArchiveEntryTheRestCopied) {
  const std::string archive = Archive();
  Put("car.viv", archive);
  ASSERT_EQ(Run(ExportFiles, {"car.viv"}).status, 0);
  // Confirms the numbered folder name before the edits rely on it.
  ASSERT_FALSE(Get("car/CAR.FSH~2/001-tex0.png").empty());
  EditPixel("car/dash.fsh/004-565_.png", 0, 0x00);
  EditPixel("car/CAR.FSH~2/001-tex0.png", 0, 0x11);
  const RunOutcome outcome = Run(ImportByRules, {"car.viv"});
  ASSERT_EQ(outcome.status, 0) << outcome.message;
  EXPECT_NE(outcome.output.find("Importing dash.fsh\n"), std::string::npos) << outcome.output;
  // The line gives the name stored in the archive, without the ~2 that only the export folder
  // carries.
  EXPECT_NE(outcome.output.find("Importing CAR.FSH\n"), std::string::npos) << outcome.output;

  const std::vector<std::string> before = EntryData(archive);
  const std::vector<std::string> after = EntryData(Get("car.viv"));
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  // An entry that was a stream goes back as a stream, while the plain fourth entry is read below
  // without decoding.
  EXPECT_EQ(after[2].substr(0, 2), "\x10\xFB");
  EXPECT_EQ(Shown(Decoded(after[2]), 4).rgba[0], 0x00);
  EXPECT_EQ(Shown(after[3], 1).rgba[0], 0x11);
  // The edit was to picture 1 of this entry, so its picture 4 must still show the same pixels.
  EXPECT_TRUE(Shown(after[3], 4).rgba == Shown(before[3], 4).rgba);
}

TEST_F(ImportTest, BadPicturesStopTheRunWithNothingChanged) {
  struct Case {
    const char* title;
    std::string png_name;
    std::string content;  // empty: a copy of an exported picture
    std::string message;
  };
  const std::string wide = [] {
    shapes::Picture picture;
    picture.width = 16385;
    picture.height = 1;
    picture.rgba.assign(16385 * 4, 0);
    const Bytes png = shapes::EncodePng(picture);
    return std::string(png.begin(), png.end());
  }();
  // An exported picture with one byte of its image data changed, its CRC
  // left as it was.
  const auto bad_crc = [this] {
    std::string png = Get("car/001-tex0.png");
    png[png.size() - 12 - 5] ^= 1;
    return png;
  };
  const Case cases[] = {
      {"not a PNG", "car/001-tex0.png", "GIF89a", "Unreadable Image car/001-tex0.png: not a PNG file"},
      {"cut short", "car/003-zip0.png", "\x89PNG\r\n\x1a\n", "Unreadable Image car/003-zip0.png: cut short"},
      {"too wide", "car/002-ind0.png", wide, "Unreadable Image car/002-ind0.png: too large"},
      {"bad CRC", "car/001-tex0.png", "crc", "Unreadable Image car/001-tex0.png: bad CRC in chunk IDAT"},
      {"a gap after the directory", "car/006-more.png", "", "No Shape For Image car/006-more.png"},
      {"a new entry's name too long", "car/005-fiver.png", "",
       "Unreadable Image car/005-fiver.png: the entry name fiver is longer than 4 bytes"},
      {"the palette's number", "car/000-pal.png", "", "No Shape For Image car/000-pal.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all(folder_.path() / "car");
    Put("car.fsh", Shapes(1));
    ASSERT_EQ(Run(ExportFiles, {"car.fsh"}).status, 0);
    EditPixel("car/004-565_.png", 0, 0x00);  // a real edit, which must not land
    Put(c.png_name, c.content.empty() ? Get("car/001-tex0.png") : c.content == "crc" ? bad_crc() : c.content);
    const RunOutcome outcome = Run(ImportByRules, {"car.fsh"});
    EXPECT_EQ(outcome.status, kExitBadImage);
    EXPECT_EQ(outcome.message, "QUORVEL ERROR: " + c.message);
    EXPECT_EQ(Get("car.fsh"), Shapes(1));
  }
  // Other files in the folder are not pictures of ours.
  Put("car/notes.txt", "mine");
  Put("car/cover.png", "not read");
  fs::remove(folder_.path() / "car/000-pal.png");
  const RunOutcome outcome = Run(ImportByRules, {"car.fsh"});
  EXPECT_EQ(outcome.status, 0) << outcome.message;
}

// Stops the run at the Nth file operation, for every N until it gets
// through: the archive and the shape file are then whole, old or new.
struct Countdown {
  int left = 0;
};

int FailWhenDue(FileOp, void* context) {
  auto* countdown = static_cast<Countdown*>(context);
  // Zero is met once: from 3 the calls give 2, 1, 0, then -1 and below, so one operation fails and
  // the later ones, cleanup included, go through.
  return --countdown->left == 0 ? kErrDiskFull : 0;
}

TEST_F(ImportTest, AStopAtAnyFileOperationLeavesEachFileOldOrNew) {
  Put("car.fsh", Shapes(1));
  Put("car.viv", Archive());
  ASSERT_EQ(Run(ExportFiles, {"car.fsh", "car.viv"}).status, 0);
  EditPixel("car/001-tex0.png", 0, 0x42);
  EditPixel("car/car.fsh/001-tex0.png", 0, 0x42);
  const std::string old_shape = Get("car.fsh");
  const std::string old_archive = Get("car.viv");
  std::string new_shape;
  std::string new_archive;
  // The new bytes are known only once a run gets through, so what the stopped runs left is kept
  // and judged after the loop.
  std::vector<std::pair<std::string, std::string>> stopped;  // what each stopped run left
  std::vector<std::string> complete_temps;
  int step = 1;
  for (;; ++step) {
    ASSERT_LT(step, 300) << "the run never got through";
    SCOPED_TRACE(step);
    // Each step starts from the old files again, while the edited pictures stay in place.
    Put("car.fsh", old_shape);
    Put("car.viv", old_archive);
    Countdown countdown{step};
    SetFaultHook(&FailWhenDue, &countdown);
    const RunOutcome outcome = Run(ImportByRules, {"car.fsh", "car.viv"});
    SetFaultHook(nullptr, nullptr);
    // A count still above zero means the run ended before its Nth operation, so nothing failed and
    // its files are the complete new ones.
    if (countdown.left > 0) {
      ASSERT_EQ(outcome.status, 0) << outcome.message;
      new_shape = Get("car.fsh");
      new_archive = Get("car.viv");
      break;
    }
    // A move that fails keeps the complete temporary archive beside it; a
    // failure of a step that is only tried (taking the old mode bits) lets
    // the run go through.
    EXPECT_TRUE(outcome.status == 0 || outcome.status == kErrDiskFull || outcome.status == kExitRenameFailed)
        << outcome.status;
    stopped.emplace_back(Get("car.fsh"), Get("car.viv"));
    for (const auto& [name, content] : Snapshot()) {
      if (name == "~0temp.viv") {
        complete_temps.push_back(content);
        // Removed so that the next step starts without it; the snapshot is already a copy, so the
        // loop is not disturbed.
        fs::remove(folder_.path() / name);
        continue;
      }
      // rfind from position 0 can match only at the start, so it returns 0 just for names that
      // begin with ~0.
      EXPECT_NE(fs::path(name).filename().string().rfind("~0", 0), 0u) << "left behind: " << name;
    }
  }
  // If the edits had changed nothing, old and new would be equal and the checks below would prove
  // little.
  EXPECT_NE(new_shape, old_shape);
  EXPECT_NE(new_archive, old_archive);
  for (const auto& [shape, archive] : stopped) {
    EXPECT_TRUE(shape == old_shape || shape == new_shape);
    EXPECT_TRUE(archive == old_archive || archive == new_archive);
  }
  for (const std::string& temp : complete_temps) EXPECT_EQ(temp, new_archive);
  // Were the hook not called, the loop would end at step 1 with nothing tested.
  EXPECT_GT(step, 10);
}

}  // namespace
}  // namespace quorvel
