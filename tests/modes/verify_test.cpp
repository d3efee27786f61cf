// VERIFY: the problem words for streams, and a check run in-process that
// goes on past damaged archives.
#include "modes/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console.h"
#include "support/stop.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

using test::Big32;

// Copies by the string's length, so zero bytes inside a stream are kept.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(VerifyFormat, StreamProblemsInWords) {
  const std::string good = test::LiteralStream("hello, hello");
  EXPECT_EQ(StreamProblem(Bytes(good)), std::nullopt);
  EXPECT_EQ(StreamProblem(Bytes(good + "tail")), std::nullopt);  // bytes after the end command
  // Eight bytes hold the five-byte header, one command byte and two of the twelve literals, so the
  // data stops inside a command.
  EXPECT_EQ(StreamProblem(Bytes(good.substr(0, 8))), "stream cut short");
  // Only the end command is gone; all twelve characters are there, hence different words from a
  // cut.
  EXPECT_EQ(StreamProblem(Bytes(good.substr(0, good.size() - 1))), "stream has no end command");
  std::string longer = good;
  // Bytes 2 to 4 hold the declared length, high byte first, so this turns 12 into 13.
  longer[4] = 13;  // declares one byte more than it makes
  EXPECT_EQ(StreamProblem(Bytes(longer)), "stream ends short of its declared length");
  EXPECT_EQ(StreamProblem(Bytes("\x10\xFB")), "stream header cut short");
}

TEST(VerifyFormat, LinesNameTheArchiveFirst) {
  // The control character in the name is printed as an escape, not as the raw byte.
  EXPECT_EQ(EntryProblemLine("t.viv", 3, "c\x01", "stream cut short"),
            "t.viv: problem: entry 3 \"c\\x01\": stream cut short");
  EXPECT_EQ(ArchiveProblemLine("t.viv", "directory does not fit the archive"),
            "t.viv: problem: directory does not fit the archive");
  // The data would end at 44 + 100 = 144, past the 47 bytes there are.
  EXPECT_EQ(OutsideWords({44, 100, "a"}, 47),
            "data run past the archive's end (offset 44, size 100, archive 47 bytes)");
  EXPECT_EQ(SizeNoteLine("t.viv", 100, 92), "t.viv: note: archive size field 100, archive length 92");
  EXPECT_EQ(SummaryLine("t.viv", 4, 1, 0), "t.viv: entries 4, streams 1, problems 0");
}

class VerifyTest : public test::InTempFolderTest {
 protected:
  bool Verify(const std::vector<std::string>& names, std::string& output) {
    std::string* const previous = console::CaptureOutput(&output);
    const bool sound = VerifyArchives(names);
    console::CaptureOutput(previous);
    return sound;
  }
};

TEST_F(VerifyTest, EveryArchiveIsCheckedAndEachProblemNamed) {
  const std::string good = test::LiteralStream("hello, hello");
  // 64 bytes in all: 16 of header, 14 and 10 for the directory entries with their zero-ended
  // names, 19 of stream and 5 of plain text.
  const std::string sound = test::BigfArchive({{"s.fsh", good}, {"p", "plain"}});
  std::string bad_size = sound;
  // Overwrites the size field behind the four-letter signature. A wrong size earns a note, not a
  // problem, so the run still returns true.
  bad_size.replace(4, 4, Big32(1000));
  folder_.Put("sound.viv", sound);
  folder_.Put("size.viv", bad_size);
  // The wrapping stream is not counted: the summary's one stream is s.fsh inside it.
  folder_.Put("packed.viv", test::LiteralStream(sound));
  std::string output;
  EXPECT_TRUE(Verify({"sound.viv", "size.viv", "packed.viv"}, output));
  EXPECT_EQ(output,
            "sound.viv: entries 2, streams 1, problems 0\n"
            "size.viv: note: archive size field 1000, archive length 64\n"
            "size.viv: entries 2, streams 1, problems 0\n"
            "packed.viv: entries 2, streams 1, problems 0\n");

  // The directory ends at 51: the first entry is a cut stream, the second
  // lies past the end, the third is plain data inside.
  const std::string damaged =
      test::BigfDirectory({{51, 8, "cut"}, {51, 100, "far"}, {53, 2, "ok"}}) + good.substr(0, 8);
  // The eight stream bytes bring the length to 59. Entry 3 starts two bytes into them, past the
  // signature, so only entry 1 counts as a stream.
  folder_.Put("damaged.viv", damaged);
  // The file is 16 bytes long but puts the directory's end at 400, so no entry is counted and the
  // size field of 0 gets no note.
  folder_.Put("nodir.viv", "BIGF" + Big32(0) + Big32(1) + Big32(400));
  std::string cut = test::LiteralStream(sound);
  cut.resize(cut.size() - 5);
  folder_.Put("cut.viv", cut);
  output.clear();
  // The sound archive comes last to show that it is still checked after damaged ones and does not
  // turn the result back to true.
  EXPECT_FALSE(Verify({"damaged.viv", "nodir.viv", "cut.viv", "sound.viv"}, output));
  EXPECT_EQ(output,
            "damaged.viv: problem: entry 1 \"cut\": stream cut short\n"
            "damaged.viv: problem: entry 2 \"far\": data run past the archive's end "
            "(offset 51, size 100, archive 59 bytes)\n"
            "damaged.viv: note: archive size field 0, archive length 59\n"
            "damaged.viv: entries 3, streams 1, problems 2\n"
            "nodir.viv: problem: directory does not fit the archive\n"
            "nodir.viv: entries 0, streams 0, problems 1\n"
            "cut.viv: problem: archive stream cut short\n"
            "cut.viv: entries 0, streams 0, problems 1\n"
            "sound.viv: entries 2, streams 1, problems 0\n");
}

// A file that is no archive is checked as a shape file (here one stored as
// a stream, too short for its directory) or named as of no kind VERIFY
// knows; the run goes on after either.
TEST_F(VerifyTest, ANonArchiveIsCheckedOrNamedAndTheRunGoesOn) {
  folder_.Put("shape.fsh", test::LiteralStream("SHPI data"));
  folder_.Put("a.txt", "text");
  std::string output;
  EXPECT_FALSE(Verify({"shape.fsh", "a.txt"}, output));
  EXPECT_EQ(output,
            "shape.fsh: problem: shape file directory does not fit the file\n"
            "shape.fsh: entries 0, streams 1, problems 1\n"
            "a.txt: problem: not an archive, a shape file or a stream\n"
            "a.txt: entries 0, streams 0, problems 1\n");
}

}  // namespace
}  // namespace quorvel
