// VERIFY end to end: a summary line per archive or shape file, one line per
// problem, a note for the size field, exit 4 when any file has a problem,
// and the files untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/shape_builder.h"

namespace {

using e2e::Case;
using e2e::Unchanged;
using e2e::FileSpec;
using quorvel::test::Big32;
using quorvel::test::BigfArchive;
using quorvel::test::BigfDirectory;
using quorvel::test::C0fbArchive;
using quorvel::test::LiteralStream;

// Initialisers here run from top to bottom, so kStream has to stay above kSound and the damaged
// copies cut from it. With its ten letters it takes 17 bytes: 2 id, 3 length, a command with 8
// literals, and an end command with 2.
const std::string kStream = LiteralStream("abcdefghij");
// Comes to 73 bytes, a number the size-field case spells out: 16 of header, directory entries of
// 16 and 19, then 17 and 5 of data. Changing a name or the contents changes that expected text.
const std::string kSound = BigfArchive({{"car.fsh", kStream}, {"readme.txt", "hello"}});

// Damaged streams, one for each way the decoder words it.
const std::string kCutStream = kStream.substr(0, 9);
// The 14 bytes kept are 5 of header, one command and its 8 literals. The declared length is
// therefore reached, and only the end command is missing.
const std::string kNoEnd = LiteralStream("abcdefgh").substr(0, 14);
// Byte 4 is the low byte of the big-endian length, so this suits streams whose two higher length
// bytes are zero. The stream is taken by value, which leaves kStream itself as it was.
std::string Declaring(std::string stream, char length) {
  stream[4] = length;
  return stream;
}
// Command 08 00 copies five bytes from one byte back while no output exists yet. The declared
// length is also 5, so the length gives no hint of the damage. The explicit count of 8 is needed
// because the literal contains zeros.
const std::string kCopyBeforeStart = std::string("\x10\xFB\x00\x00\x05\x08\x00\xFC", 8);
// Declares 16 MiB from one command byte: refused before any memory is taken.
const std::string kForgedLength = std::string("\x10\xFB\xFF\xFF\xFF\xFC", 6);

// The count must not exceed the string's size, since the subtraction is unsigned and would wrap.
std::string Cut(std::string bytes, size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

std::vector<Case> MakeCases() {
  std::vector<Case> cases;
  // The stream wrapped around p.viv is not counted: its streams figure is 1, for car.fsh inside,
  // the same as for the plain b.viv. The empty entry y counts as an entry but not as a stream.
  cases.push_back(Unchanged("sound archives of each kind: a summary line each", {"VERIFY", "b.viv", "c.viv", "p.viv"},
                      {{"b.viv", kSound},
                       {"c.viv", C0fbArchive({{"x.fsh", kStream}, {"y", ""}})},
                       {"p.viv", LiteralStream(kSound)}},
                      0,
                      "b.viv: entries 2, streams 1, problems 0\n"
                      "c.viv: entries 2, streams 1, problems 0\n"
                      "p.viv: entries 2, streams 1, problems 0\n"));
  {
    std::string odd_size = kSound;
    // Bytes 4 to 7 hold the archive size. Only they change, so the entries still check as sound
    // and the exit code stays 0.
    odd_size.replace(4, 4, Big32(7));
    cases.push_back(Unchanged("an archive-size field unlike the file's length is a note", {"verify", "t.viv"},
                        {{"t.viv", odd_size}}, 0,
                        "t.viv: note: archive size field 7, archive length 73\n"
                        "t.viv: entries 2, streams 1, problems 0\n"));
  }
  cases.push_back(Unchanged("a size field the other game family writes, little-endian, is no note",
                            {"VERIFY", "t.big"},
                            {{"t.big", quorvel::test::StyledArchive(true, {{"a", "aaa"}}, {1, true, "L225"}, "BIG4")}},
                            0, "t.big: entries 1, streams 0, problems 0\n"));
  // The entry is 25 bytes, 17 of stream and 8 of tail. Its ten declared bytes are complete at the
  // end command, so what follows is no problem.
  cases.push_back(Unchanged("a stream with bytes after its end command is sound", {"VERIFY", "t.viv"},
                      {{"t.viv", BigfArchive({{"a", kStream + "old tail"}})}}, 0,
                      "t.viv: entries 1, streams 1, problems 0\n"));
  // Entries are numbered from 1 in stored order, so moving one changes the expected lines. Damaged
  // streams still count as streams, even one with only part of a header, which gives 7 of 8; the
  // plain entry is the one left out. The stream really makes 10 bytes, so declaring 11 is short
  // and declaring 9 is long.
  cases.push_back(Unchanged("each way a stored stream can be damaged, named per entry", {"VERIFY", "t.viv"},
                      {{"t.viv", BigfArchive({{"cut", kCutStream},
                                              {"noend", kNoEnd},
                                              {"short", Declaring(kStream, 11)},
                                              {"long", Declaring(kStream, 9)},
                                              {"before", kCopyBeforeStart},
                                              {"forged", kForgedLength},
                                              {"header", "\x91\xFB\x00"},
                                              {"plain", "plain data"}})}},
                      4,
                      "t.viv: problem: entry 1 \"cut\": stream cut short\n"
                      "t.viv: problem: entry 2 \"noend\": stream has no end command\n"
                      "t.viv: problem: entry 3 \"short\": stream ends short of its declared length\n"
                      "t.viv: problem: entry 4 \"long\": stream makes more than its declared length\n"
                      "t.viv: problem: entry 5 \"before\": stream copies from before the first byte\n"
                      "t.viv: problem: entry 6 \"forged\": stream declares more than it could hold\n"
                      "t.viv: problem: entry 7 \"header\": stream header cut short\n"
                      "t.viv: entries 8, streams 7, problems 7\n"));
  // The directory ends at 39; the file holds 5 bytes after it.
  cases.push_back(Unchanged("an entry past the file's end", {"VERIFY", "t.viv"},
                      {{"t.viv", BigfDirectory({{39, 5, "in"}, {36, 9, "far"}}, 44) + "hello"}}, 4,
                      "t.viv: problem: entry 2 \"far\": data run past the archive's end "
                      "(offset 36, size 9, archive 44 bytes)\n"
                      "t.viv: entries 2, streams 0, problems 1\n"));
  // The four fields replace kSound's first 16 bytes, and the 400 cannot fit in a 73-byte file. The
  // zero size field draws no note here. Cutting 9 bytes from p.viv removes more than an end
  // command and its literals, at most 4 bytes, hence "cut short" and not "no end command".
  cases.push_back(Unchanged("a damaged directory, a cut compressed archive, and a sound one after them",
                      {"VERIFY", "d.viv", "p.viv", "b.viv"},
                      {{"d.viv", "BIGF" + Big32(0) + Big32(1) + Big32(400) + kSound.substr(16)},
                       {"p.viv", Cut(LiteralStream(kSound), 9)},
                       {"b.viv", kSound}},
                      4,
                      "d.viv: problem: directory does not fit the archive\n"
                      "d.viv: entries 0, streams 0, problems 1\n"
                      "p.viv: problem: archive stream cut short\n"
                      "p.viv: entries 0, streams 0, problems 1\n"
                      "b.viv: entries 2, streams 1, problems 0\n"));
  // The sound archive is named on both sides of the bad file, and the exit code stays 4 although
  // the last file checked is sound.
  cases.push_back(Unchanged("a file of no kind VERIFY knows is a problem of its own, and the run goes on",
                      {"VERIFY", "b.viv", "a.txt", "b.viv"}, {{"b.viv", kSound}, {"a.txt", "text"}}, 4,
                      "b.viv: entries 2, streams 1, problems 0\n"
                      "a.txt: problem: not an archive, a shape file or a stream\n"
                      "a.txt: entries 0, streams 0, problems 1\n"
                      "b.viv: entries 2, streams 1, problems 0\n"));
  {
    using quorvel::test::ImageRecord;
    using quorvel::test::ShapeFileBytes;
    quorvel::test::ShapeRecord packed = ImageRecord(0x7D, 2, 2, quorvel::test::ColourTable(4, 3));
    packed.compress = true;
    const std::string shapes = ShapeFileBytes({{"tex0", {ImageRecord(0x78, 1, 1, {{1, 2, 3, 0}})}}, {"zip0", {packed}}});
    // The compressed record's first command made a copy from one byte back,
    // its declared length still right: only decoding it tells.
    std::string bad_record = shapes;
    // Adding 5 steps over the id and length bytes to the first command. The search must find a
    // match: npos plus 5 would wrap to 4 and alter the file's header instead.
    bad_record[shapes.rfind(std::string("\x10\xFB", 2)) + 5] = '\0';
    std::string outside = shapes;
    // Skips the 16-byte header, the first 8-byte directory entry and the second entry's 4-byte
    // name, reaching the offset of zip0 at byte 28. The little-endian value is 65535, far past the
    // end of the file.
    outside.replace(16 + 8 + 4, 4, std::string("\xFF\xFF\x00\x00", 4));
    // Unlike p.viv above, a wrapped shape file counts its outer stream, so q.qfs has 2. A record
    // that fails to decode is still counted as a stream, but one outside the file is not, so
    // out.fsh has 0.
    cases.push_back(Unchanged("shape files and whole-file streams: records, compressed ones decoded",
                        {"VERIFY", "s.fsh", "q.qfs", "z.bin", "bad.fsh", "out.fsh", "s.fsh"},
                        {{"s.fsh", shapes},
                         {"q.qfs", LiteralStream(shapes)},
                         {"z.bin", LiteralStream("not a shape file")},
                         {"bad.fsh", bad_record},
                         {"out.fsh", outside}},
                        4,
                        "s.fsh: entries 2, streams 1, problems 0\n"
                        "q.qfs: entries 2, streams 2, problems 0\n"
                        "z.bin: entries 0, streams 1, problems 0\n"
                        "bad.fsh: problem: entry 2 \"zip0\": compressed record of the wrong length\n"
                        "bad.fsh: entries 2, streams 1, problems 1\n"
                        "out.fsh: problem: entry 2 \"zip0\": record outside the file\n"
                        "out.fsh: entries 2, streams 0, problems 1\n"
                        "s.fsh: entries 2, streams 1, problems 0\n"));
  }
  // The file nothere.viv is named in the command but left out of the files supplied, and it still
  // gets a summary line with zero entries.
  cases.push_back(Unchanged("a missing archive is a problem of its own, and the others are still checked",
                      {"VERIFY", "b.viv", "nothere.viv", "b.viv"}, {{"b.viv", kSound}}, 4,
                      "b.viv: entries 2, streams 1, problems 0\n"
                      "nothere.viv: problem: cannot be opened: " + e2e::NotFoundMessage() + "\n"
                      "nothere.viv: entries 0, streams 0, problems 1\n"
                      "b.viv: entries 2, streams 1, problems 0\n"));
  return cases;
}

TEST(Verify, Cases) {
  for (const Case& c : MakeCases()) e2e::RunCase(c);
}

}  // namespace
