// LIST end to end: the listing of each layout, plain and compressed, as
// plain lines, and how a missing, foreign or damaged file ends the run. No
// file is ever changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"

namespace {

using e2e::Case;
using e2e::Unchanged;
using e2e::FileSpec;
using quorvel::test::ArchiveEntry;
using quorvel::test::Big32;
using quorvel::test::BigfArchive;
using quorvel::test::C0fbArchive;
using quorvel::test::LiteralStream;
using quorvel::test::StyledArchive;

// 17 bytes that unpack to 10.
const std::string kStream = LiteralStream("abcdefghij");
// One entry of each kind the listing tells apart: compressed, plain and empty. Their stored sizes
// are 17, 5 and 0.
const std::vector<ArchiveEntry> kEntries = {
    {"car.fsh", kStream}, {"readme.txt", "hello"}, {"empty", ""}};
// The directory end is the 16-byte header plus, for each entry, 8 bytes and the name with its
// closing zero: 16 + 16 + 19 + 14 = 65. The first entry's data start there.
const std::string kBigf = BigfArchive(kEntries);  // directory end 65
// This layout has a shorter header and shorter numbers: 6 bytes, then 6 and the name with its zero
// for each entry, so 6 + 14 + 17 + 12 = 49.
const std::string kC0fb = C0fbArchive(kEntries);  // directory end 49

// Each offset is the one before plus the stored size: 65 + 17 = 82, 82 + 5 = 87. The third column
// is filled for a compressed entry and is a dash for the others. Several cases share this text, as
// their directories differ in the magic or the packing alone.
const std::string kBigfListing =
    "  65  17  10  car.fsh\n"
    "  82   5   -  readme.txt\n"
    "  87   0   -  empty\n";

// The directory end lies beyond the file.
const std::string kDamaged = "BIGF" + Big32(0) + Big32(1) + Big32(400) + kBigf.substr(16);

// Takes the string by value, so the caller's archive stays whole. The count must not be larger
// than the size, or the subtraction wraps around and the resize throws.
std::string Cut(std::string bytes, size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

// Each row gives the title, the arguments, the files, the exit status and the complete expected
// output. Spaces count: the columns are as wide as their longest value.
std::vector<Case> MakeCases() {
  std::vector<Case> cases;
  cases.push_back(Unchanged("a BIGF archive: offset, size, unpacked size and name of each entry",
                      {"LIST", "t.viv"}, {{"t.viv", kBigf}}, 0, "t.viv: BIGF, entries 3\n" + kBigfListing));
  // The file is t.viv and the argument T.VIV, so it is found whatever the case, while the output
  // repeats the argument. The entries are those of the first case, with offsets counted from 49:
  // 49 + 17 = 66, 66 + 5 = 71.
  cases.push_back(Unchanged("a C0FB archive, the word in another case, the name as typed", {"list", "T.VIV"},
                      {{"t.viv", kC0fb}}, 0,
                      "T.VIV: C0FB, entries 3\n"
                      "  49  17  10  car.fsh\n"
                      "  66   5   -  readme.txt\n"
                      "  71   0   -  empty\n"));
  // The offsets are places in the unpacked archive, hence the same 65, 82 and 87 as for the plain
  // file; only the header line tells of the packing.
  cases.push_back(Unchanged("a BIGF archive stored as one stream is read through the decoder",
                      {"LIST", "packed.viv"}, {{"packed.viv", LiteralStream(kBigf)}}, 0,
                      "packed.viv: compressed BIGF, entries 3\n" + kBigfListing));
  // The BIGF layout under other magics: shown as stored.
  for (const std::string magic : {"BIG4", "BIGH"}) {
    // Everything after the four bytes of the magic stays, so the same entry lines must follow.
    const std::string archive = magic + kBigf.substr(4);
    cases.push_back(Unchanged("the magic as stored: " + magic, {"LIST", "t.viv"}, {{"t.viv", archive}}, 0,
                              "t.viv: " + magic + ", entries 3\n" + kBigfListing));
  }
  // How the data are laid out shows in the header line.
  const std::string lead("L225\0\0\0\0", 8);
  // The directory ends at 16 + 10 + 10 = 36 and the first entry moves up to 48. It ends at 51, so
  // the second starts at 64.
  cases.push_back(Unchanged("an aligned archive: its alignment", {"LIST", "t.viv"},
                            {{"t.viv", StyledArchive(true, {{"a", "aaa"}, {"b", "b"}}, {16, false, {}})}}, 0,
                            "t.viv: BIGF, entries 2, aligned 16\n"
                            "  48  3  -  a\n"
                            "  64  1  -  b\n"));
  // The eight bytes of lead stand between the directory and the data: 36 + 8 = 44, then 44 + 3 =
  // 47. An alignment of 1 is not mentioned in the header line.
  cases.push_back(Unchanged("an archive of the other family: its size field", {"LIST", "t.big"},
                            {{"t.big", StyledArchive(true, {{"a", "aaa"}, {"b", "b"}}, {1, true, lead}, "BIG4")}},
                            0,
                            "t.big: BIG4, entries 2, little-endian size\n"
                            "  44  3  -  a\n"
                            "  47  1  -  b\n"));
  // The directory takes a few bytes, yet the first entry waits until 4096 and the second, after 3
  // bytes of data, until 8192.
  cases.push_back(Unchanged("a C0FB archive aligned at 4096", {"LIST", "t.viv"},
                            {{"t.viv", StyledArchive(false, {{"a", "aaa"}, {"b", "b"}}, {4096, false, {}})}},
                            0,
                            "t.viv: C0FB, entries 2, aligned 4096\n"
                            "  4096  3  -  a\n"
                            "  8192  1  -  b\n"));
  // The offset 26 is 16 for the header, 8 for the two numbers and 2 for the name x with its zero.
  // An archive without entries gives its header line alone.
  cases.push_back(Unchanged("several archives, one after the other", {"LiSt", "a.viv", "b.viv"},
                      {{"a.viv", BigfArchive({{"x", "1"}})}, {"b.viv", C0fbArchive({})}}, 0,
                      "a.viv: BIGF, entries 1\n"
                      "  26  1  -  x\n"
                      "b.viv: C0FB, entries 0\n"));
  // The lines end in CR LF, and the CR must not become part of the name or the archive would not
  // be found. A name given twice is listed twice.
  cases.push_back(Unchanged("the list-file form names the archives", {"LIST", "@lists.txt"},
                      {{"a.viv", BigfArchive({{"x", "1"}})}, {"lists.txt", "a.viv\r\na.viv\r\n"}}, 0,
                      "a.viv: BIGF, entries 1\n"
                      "  26  1  -  x\n"
                      "a.viv: BIGF, entries 1\n"
                      "  26  1  -  x\n"));
  // The name has eight bytes, so the data start at 16 + 8 + 9 = 33. Escape, tab and E9 come out as
  // a backslash, x and two digits, which keeps a name from sending control codes to the terminal;
  // the printable characters between them stay.
  cases.push_back(Unchanged("non-printable bytes of a name are shown in hex", {"LIST", "t.viv"},
                      {{"t.viv", BigfArchive({{"a\x1B[2J\tb\xE9", "z"}})}}, 0,
                      "t.viv: BIGF, entries 1\n"
                      "  33  1  -  a\\x1B[2J\\x09b\\xE9\n"));
  // There is a directory and no data behind it. The size is above 2147483647, so it must be read
  // and printed as unsigned. LIST reports the number without measuring it against the file.
  cases.push_back(Unchanged("an entry past the file's end is listed as the directory has it", {"LIST", "t.viv"},
                      {{"t.viv", quorvel::test::BigfDirectory({{26, 4000000000u, "x"}})}}, 0,
                      "t.viv: BIGF, entries 1\n"
                      "  26  4000000000  -  x\n"));
  // Output already written stays: the good archive's listing comes first, then the error ends the
  // run with status 2.
  cases.push_back(Unchanged("a file that is no archive: the error line alone", {"LIST", "t.viv", "a.txt"},
                      {{"t.viv", kBigf}, {"a.txt", "some text"}}, 2,
                      "t.viv: BIGF, entries 3\n" + kBigfListing +
                          "QUORVEL ERROR: Not A Supported EA Target File\n"));
  // The stream itself unpacks, but its content has no known magic, so this is status 2 for a
  // foreign file and not 4 for a damaged one.
  cases.push_back(Unchanged("a compressed file that holds no archive", {"LIST", "a.fsh"},
                      {{"a.fsh", LiteralStream("SHAPE text")}}, 2,
                      "QUORVEL ERROR: Not A Supported EA Target File\n"));
  cases.push_back(Unchanged("an empty file is no archive", {"LIST", "e.viv"}, {{"e.viv", ""}}, 2,
                      "QUORVEL ERROR: Not A Supported EA Target File\n"));
  // The good archive comes second and is not listed, since the run ends at the first error. The
  // damaged directory claims to end at 400 in a file of 87 bytes.
  cases.push_back(Unchanged("a damaged archive", {"LIST", "d.viv", "t.viv"}, {{"d.viv", kDamaged}, {"t.viv", kBigf}}, 4,
                      "QUORVEL ERROR: Damaged Archive\n"));
  // Unlike the stream without an archive above, this one breaks off before its end, which counts
  // as damage: status 4.
  cases.push_back(Unchanged("a compressed archive whose stream is cut short", {"LIST", "p.viv"},
                      {{"p.viv", Cut(LiteralStream(kBigf), 9)}}, 4, "QUORVEL ERROR: Damaged Archive\n"));
  // The runtime error line ends in CR LF, unlike the listing before it.
  cases.push_back(Unchanged("a missing archive: the runtime error of its open, then its name",
                      {"LIST", "t.viv", "missing.viv"}, {{"t.viv", kBigf}}, 2,
                      "t.viv: BIGF, entries 3\n" + kBigfListing + "Runtime error   2 at 00080001\r\n"));
  // The case just added also expects a message naming the file. The builder takes no such
  // argument, so it is set on the last element, and has to be set before another case is pushed.
  cases.back().messages = {e2e::FailedFileLine("missing.viv", 2)};
  // A list file that cannot be opened has its own status, 6, and leaves the output empty.
  cases.push_back(Unchanged("a missing list file", {"LIST", "@missing.txt"}, {{"t.viv", kBigf}}, 6, ""));
  return cases;
}

TEST(List, Cases) {
  for (const Case& c : MakeCases()) e2e::RunCase(c);
}

// The Windows shell hands "*" and "?" over as typed, so the Windows build
// expands them itself, in name order; a POSIX shell has expanded them
// before the program starts, so the Linux build takes them as they come.
TEST(List, WildcardsAreExpandedOnWindowsOnly) {
  // The files are given out of name order, so a sorted result cannot come about by chance. The
  // text file and the archive in the subfolder are there to be left out by *.viv.
  const std::vector<FileSpec> files = {{"b.viv", BigfArchive({{"x", "1"}})},
                                       {"a.viv", C0fbArchive({})},
                                       {"notes.txt", "text"},
                                       {"sub/c.viv", BigfArchive({})}};
  std::vector<Case> cases;
  if (e2e::UnderWine()) {
    cases.push_back(Unchanged("*.viv: every archive of the folder", {"LIST", "*.viv"}, files, 0,
                              "a.viv: C0FB, entries 0\n"
                              "b.viv: BIGF, entries 1\n"
                              "  26  1  -  x\n"));
    // The pattern's folder and its backslash come back in the printed name. The plain name after
    // it keeps its place, so sorting applies within a pattern and not across the arguments.
    cases.push_back(Unchanged("a pattern in a folder keeps the folder as typed", {"LIST", "sub\\?.viv", "b.viv"},
                              files, 0,
                              "sub\\c.viv: BIGF, entries 0\n"
                              "b.viv: BIGF, entries 1\n"
                              "  26  1  -  x\n"));
    // The unmatched pattern is then treated as a file name; VERIFY reports the failed open as a
    // problem and still prints its summary, with status 4.
    cases.push_back(Unchanged("a pattern that matches nothing stays as typed", {"VERIFY", "*.big"}, files, 4,
                              "*.big: problem: cannot be opened: Invalid name.\n"
                              "*.big: entries 0, streams 0, problems 1\n"));
  } else {
    // The same four files are present, but none is called *.viv, so the open fails as for any
    // missing file.
    cases.push_back(Unchanged("the program takes *.viv as one name", {"LIST", "*.viv"}, files, 2,
                              "Runtime error   2 at 00080001\r\n"));
    cases.back().messages = {e2e::FailedFileLine("*.viv", 2)};
  }
  for (const Case& c : cases) e2e::RunCase(c);
}

}  // namespace
