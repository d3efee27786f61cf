// Packages end to end: LIST, VERIFY, extraction and the update on packages of
// every version, what the rebuilt package holds field by field, and the
// damaged packages that every mode refuses with nothing changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/package_builder.h"

namespace {

using e2e::Case;
using e2e::FileSpec;
using e2e::Unchanged;
using quorvel::test::BuildPackage;
using quorvel::test::Little32;
using quorvel::test::PackageEntry;
using quorvel::test::PackagePlan;
using quorvel::test::Plan;
using quorvel::test::ReadBack;
using quorvel::test::ReadBackPackage;
using quorvel::test::Stored;

// 64 bytes that begin like a shape file, enough for the name to get .fsh, but with no real
// directory behind, which is why the listing says that the shapes are damaged.
const std::string kShape = "SHPI" + std::string(60, 's');
// The eight-byte signature and 7 more bytes make the 15 in the listing. The signature is what
// gives the entry its .png name.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";
// 29 bytes with a repeated phrase, so that compressing has something to find.
const std::string kText = "localised text localised text";

// SimCity 4's form: a compressed texture, plain entries, a compressed text.
const PackagePlan kCity = Plan(1, 0, 0, 0,
                               {{0x7AB50E44, 0x0986135E, 0x100, 0, 0, kShape, Stored::kQfs},
                                {0x6534284A, 0x1, 0x200, 0, 0, "exemplar", Stored::kPlain},
                                {0x856DDBAC, 0x1, 0x300, 0, 0, kPng, Stored::kPlain},
                                {0x2026960B, 0x1, 0x400, 0, 0, kText, Stored::kQfs}});
// The Sims 2's: 24-byte records.
const PackagePlan kSims2 = Plan(1, 1, 2, 0,
                                {{0x53545223, 0x7F000001, 0x1, 0, 0x2, kText, Stored::kQfs},
                                 {0x54505250, 0x7F000001, 0x2, 0, 0x3, "tprp", Stored::kPlain}});
// The Sims 3 and 4's, with 64-bit instances, a constant group.
const PackagePlan kSims3 = Plan(2, 0, 0, 0x2,
                                {{0x220557DA, 0x80000000, 0x5, 0x1, 0, kText, Stored::kRefPack},
                                 {0x00B2D882, 0x80000000, 0x6, 0x2, 0, kText + kText, Stored::kZlib},
                                 {0x0333406C, 0x80000000, 0x7, 0x3, 0, "<xml/>", Stored::kPlain}});

// The three packages are built once and shared. They have to stay below the plans and texts they
// are built from, since objects in one source file are initialised in the order they are written.
const std::string kCityBytes = BuildPackage(kCity);
const std::string kSims2Bytes = BuildPackage(kSims2);
const std::string kSims3Bytes = BuildPackage(kSims3);

// Works on a copy, so the shared packages stay intact. Four bytes are replaced by four, which
// leaves all other offsets valid; the place must lie at least four bytes before the end.
std::string Set32(std::string bytes, size_t at, uint32_t value) {
  bytes.replace(at, 4, Little32(value));
  return bytes;
}

// The index's offset (major 1) and each record's place in it.
uint32_t Word(const std::string& bytes, size_t at) {
  // The lowest byte comes first. Each byte is made unsigned before it is widened; a plain char
  // above 7F could otherwise turn negative and fill the upper bits.
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}
// The header has the index offset at byte 40, and a record is 20 bytes: type, group, instance,
// offset at +12, size at +16. Records 0 to 3 follow the plan, and record 4 is the directory of
// compressed entries.
size_t CityRecord(size_t i) { return Word(kCityBytes, 40) + 20 * i; }

// Offsets add up without gaps from the end of the 96-byte header: 96 + 75 = 171, then 179, 194 and
// 234. Five entries are four from the plan and the directory, whose 32 bytes are 16 for each of
// the two compressed entries.
const std::string kCityListing =
    "PKG.DAT: DBPF 1.0, index 7.0, entries 5\n"
    "   96  75  64  qfs  7AB50E44-0986135E-00000100.fsh  FSH  shapes damaged\n"
    "  171   8   8  -    6534284A-00000001-00000200.bin  Exemplar\n"
    "  179  15  15  -    856DDBAC-00000001-00000300.png  PNG\n"
    "  194  40  29  qfs  2026960B-00000001-00000400.bin  LTEXT\n"
    "  234  32  32  -    E86B1EEF-E86B1EEF-286B1F03.bin  directory of compressed entries\n";

// Packages that do not hold together, each as a row of every mode's table.
struct Damage {
  // More than a label: one of the tests below compares this text to find the row whose index is
  // sound, so changing the wording changes what is tested.
  const char* what;
  std::string bytes;
};

// The order of the rows matters, because the VERIFY test picks rows 3, 5 and 6 by position. Row 3
// moves the second entry to 100, inside the first one's 96 to 171; row 4 gives it 4000 bytes, far
// past the index.
std::vector<Damage> Damaged() {
  // Where the directory of compressed entries starts. An item in it has type, group, instance and
  // unpacked size, so the first size is at +12, changed from 64 to 65, and the second at +28.
  const uint32_t dir_at = Word(kCityBytes, CityRecord(4) + 12);
  const uint32_t text_at = Word(kCityBytes, CityRecord(3) + 12);
  return {
      {"cut inside the index", kCityBytes.substr(0, kCityBytes.size() - 3)},
      {"cut inside the header", kCityBytes.substr(0, 50)},
      {"the index past the end", Set32(kCityBytes, 40, static_cast<uint32_t>(kCityBytes.size()))},
      {"entries overlapping", Set32(kCityBytes, CityRecord(1) + 12, 100)},
      {"an entry over the index", Set32(kCityBytes, CityRecord(1) + 16, 4000)},
      {"a DIR size that lies", Set32(kCityBytes, dir_at + 12, 65)},
      // The text stream's header says one byte more, and the DIR agrees:
      // the stream ends one short.
      {"a stream too short", [&] {
         // Both places must say 30 instead of 29. With one of them changed the two would disagree,
         // and the case would repeat the row before instead of reaching the decoder.
         std::string bytes = Set32(kCityBytes, dir_at + 28, 30);
         bytes[text_at + 8] = 30;  // the low byte of the stream header's length
         return bytes;
       }()},
  };
}

TEST(Package, ListShowsEveryVersion) {
  // The rows also show how the formats differ. In 1.1 an item of the directory has a fourth key
  // word, so one compressed entry takes 20 bytes. The 2.x packages have no such directory: the 2.0
  // plan's three entries are listed as three.
  const std::vector<Case> cases = {
      Unchanged("1.0: offsets, sizes, compression, key names and types", {"LIST", "PKG.DAT"},
                {{"PKG.DAT", kCityBytes}}, 0, kCityListing),
      Unchanged("1.1 with 24-byte records", {"LIST", "P.PACKAGE"}, {{"P.PACKAGE", kSims2Bytes}}, 0,
                "P.PACKAGE: DBPF 1.1, index 7.2, entries 3\n"
                "   96  40  29  qfs  53545223-7F000001-00000001-00000002.bin  STR#\n"
                "  136   4   4  -    54505250-7F000001-00000002-00000003.bin  TPRP\n"
                "  140  20  20  -    E86B1EEF-E86B1EEF-286B1F03-00000000.bin  directory of compressed entries\n"),
      Unchanged("2.0 with a constant group: refpack, zlib, plain", {"LIST", "P.PACKAGE"},
                {{"P.PACKAGE", kSims3Bytes}}, 0,
                "P.PACKAGE: DBPF 2.0, index 0.3, entries 3\n"
                "   96  36  29  refpack  220557DA-80000000-0000000100000005.bin  STBL\n"
                "  132  69  58  zlib     00B2D882-80000000-0000000200000006.bin  DDS\n"
                "  201   6   6  -        0333406C-80000000-0000000300000007.bin  XML\n"),
      Unchanged("an empty 2.1 package", {"LIST", "E.PACKAGE"}, {{"E.PACKAGE", BuildPackage(Plan(2, 1, 0, 0, {}))}},
                0, "E.PACKAGE: DBPF 2.1, index 0.3, entries 0\n"),
      Unchanged("a major version this program does not read", {"LIST", "PKG.DAT"},
                {{"PKG.DAT", Set32(kCityBytes, 4, 4)}}, 2, "QUORVEL ERROR: Not A Supported EA Target File\n"),
      Unchanged("\"DB\" without \"PF\" is no package", {"LIST", "PKG.DAT"}, {{"PKG.DAT", "DBxx" + kCityBytes.substr(4)}},
                2, "QUORVEL ERROR: Not A Supported EA Target File\n"),
  };
  for (const Case& c : cases) e2e::RunCase(c);
}

TEST(Package, DamagedPackagesChangeNothingInAnyMode) {
  // Each damaged package goes through the modes that must refuse it, and each run also checks that
  // the files stay as they were.
  for (const Damage& damage : Damaged()) {
    SCOPED_TRACE(damage.what);
    // The second file has a valid key as its name, so when the update fails it is because of the
    // package and not the file to be added.
    const std::vector<FileSpec> files = {{"PKG.DAT", damage.bytes},
                                         {"00000001-00000002-00000003.bin", "new"}};
    // A stream that does not decode is listed as the index has it (VERIFY
    // tells) and may be replaced; it is never extracted.
    const bool index_sound = std::string_view(damage.what) == "a stream too short";
    // Extraction is refused for all seven rows, including the one where nothing but a stream is
    // bad.
    std::vector<Case> cases = {
        Unchanged("extraction of everything", {"PKG.DAT", "-*"}, files, 4, "QUORVEL ERROR: Damaged Archive\n"),
    };
    // LIST and the update work from the index, so they are expected to fail for the six rows where
    // the index or the directory of compressed entries is wrong.
    if (!index_sound) {
      cases.push_back(Unchanged("LIST", {"LIST", "PKG.DAT"}, files, 4, "QUORVEL ERROR: Damaged Archive\n"));
      cases.push_back(Unchanged("the update", {"PKG.DAT", "00000001-00000002-00000003.bin"}, files, 4,
                                "QUORVEL ERROR: Damaged Archive\n"));
    }
    // What VERIFY prints differs from row to row, so here its status and the unchanged files are
    // enough; the next test looks at the wording.
    cases.push_back(Unchanged("VERIFY", {"VERIFY", "PKG.DAT"}, files, 4, ""));
    cases.back().check_output = false;
    for (const Case& c : cases) e2e::RunCase(c);
  }
}

TEST(Package, VerifyChecksIndexPlacementDirAndStreams) {
  // Taken by position below: 3 is the overlap, 5 the wrong size in the directory, 6 the short
  // stream.
  const std::vector<Damage> damaged = Damaged();
  // Two levels of failure show in the summary. When the index does not hold together, VERIFY stops
  // before the entries and counts 0 of them; a bad stream is found while going through them, so 5
  // entries and 2 streams are still counted. Entries are numbered from 1, so record 3 is reported
  // as entry 4.
  const std::vector<Case> cases = {
      Unchanged("a DIR that lies", {"VERIFY", "PKG.DAT"}, {{"PKG.DAT", damaged[5].bytes}}, 4,
                "PKG.DAT: problem: entry 1: DIR size 65 differs from its stream's\n"
                "PKG.DAT: entries 0, streams 0, problems 1\n"),
      Unchanged("a sound package", {"VERIFY", "PKG.DAT", "P.PACKAGE"},
                {{"PKG.DAT", kCityBytes}, {"P.PACKAGE", kSims3Bytes}}, 0,
                "PKG.DAT: entries 5, streams 2, problems 0\n"
                "P.PACKAGE: entries 3, streams 2, problems 0\n"),
      Unchanged("entries that overlap", {"VERIFY", "PKG.DAT"}, {{"PKG.DAT", damaged[3].bytes}}, 4,
                "PKG.DAT: problem: entry 1 overlaps entry 2\n"
                "PKG.DAT: entries 0, streams 0, problems 1\n"),
      Unchanged("a stream that ends short of its size", {"VERIFY", "PKG.DAT"}, {{"PKG.DAT", damaged[6].bytes}}, 4,
                "PKG.DAT: problem: entry 4 \"2026960B-00000001-00000400.bin\": qfs stream does not decode to 30 bytes\n"
                "PKG.DAT: entries 5, streams 2, problems 1\n"),
  };
  for (const Case& c : cases) e2e::RunCase(c);
}

TEST(Package, ExtractionWritesDecodedResourcesByKey) {
  const std::vector<FileSpec> city = {{"PKG.DAT", kCityBytes}};
  // The package itself has to be among the files expected afterwards, since a file not in that
  // list fails the case. This also checks that extraction leaves the package as it was.
  const auto with = [&](std::vector<FileSpec> extra) {
    std::vector<FileSpec> all = city;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // A key is matched whatever its case and extension, and the written file gets the program's own
  // name: the request for .xyz gives a .bin file. The pattern for everything leaves out the
  // directory of compressed entries, while its exact key brings out its 32 bytes as stored. What
  // is printed is not compared.
  const std::vector<Case> cases = {
      {.title = "every entry but the DIR, decoded, under its key name",
       .arguments = {"PKG.DAT", "-*"},
       .before = city,
       .after = with({{"7AB50E44-0986135E-00000100.fsh", kShape},
                      {"6534284A-00000001-00000200.bin", "exemplar"},
                      {"856DDBAC-00000001-00000300.png", kPng},
                      {"2026960B-00000001-00000400.bin", kText}}),
       .only_listed_files = true,
       .check_output = false},
      {.title = "a key in lower case without its extension; the DIR by its key",
       .arguments = {"PKG.DAT", "-7ab50e44-0986135e-00000100", "-E86B1EEF-E86B1EEF-286B1F03.xyz"},
       .before = city,
       .after = with({{"7AB50E44-0986135E-00000100.fsh", kShape},
                      {"E86B1EEF-E86B1EEF-286B1F03.bin",
                       kCityBytes.substr(Word(kCityBytes, CityRecord(4) + 12), 32)}}),
       .only_listed_files = true,
       .check_output = false},
      {.title = "a pattern over the names",
       .arguments = {"PKG.DAT", "-*.png"},
       .before = city,
       .after = with({{"856DDBAC-00000001-00000300.png", kPng}}),
       .only_listed_files = true,
       .check_output = false},
      {.title = "2.x: refpack and zlib decoded",
       .arguments = {"P.PACKAGE", "-*"},
       .before = {{"P.PACKAGE", kSims3Bytes}},
       .after = {{"P.PACKAGE", kSims3Bytes},
                 {"220557DA-80000000-0000000100000005.bin", kText},
                 {"00B2D882-80000000-0000000200000006.bin", kText + kText},
                 {"0333406C-80000000-0000000300000007.bin", "<xml/>"}},
       .only_listed_files = true,
       .check_output = false},
  };
  for (const Case& c : cases) e2e::RunCase(c);
}

// The update, then the result read back field by field and its entries
// extracted by the program again.
struct UpdateRun {
  // Both packages as the helper reads them, independent of the program's own LIST, so an error the
  // program makes in writing and repeats in reading is still seen.
  ReadBack before;
  ReadBack after;
  std::string output;
  // No success by default: a run that was never filled in fails the check for 0.
  int status = -1;
  std::string extracted;  // the entry named by `extract`, extracted from the result
};

// Writes the package and the files to a fresh folder, updates, and gathers all results before the
// folder object goes out of scope. Nothing is asserted about the status here; the callers do that
// and print the output with it.
UpdateRun RunUpdate(const std::string& package, const std::vector<FileSpec>& files,
                    const std::vector<std::string>& arguments, const std::string& extract) {
  e2e::Scratch scratch;
  scratch.Write("P.DAT", package);
  for (const FileSpec& file : files) scratch.Write(file.name, file.bytes);
  std::vector<std::string> all = {"P.DAT"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const e2e::RunResult result = scratch.Run(all);
  // The package is read back before the extraction below, so it shows the state right after the
  // update. The members are filled by position, in the order the struct declares them.
  UpdateRun run{ReadBackPackage(package), ReadBackPackage(scratch.Read("P.DAT")), result.output, result.status, {}};
  // The extracted name is none of the listed files'.
  EXPECT_FALSE(scratch.Exists(extract));
  // The status is not looked at, because a failed extraction shows when the caller compares the
  // extracted bytes.
  scratch.Run({"P.DAT", "-" + extract});
  run.extracted = scratch.Read(extract);
  return run;
}

TEST(Package, UpdateReplacesInPlaceKeepsTheRestAndTheDirConsistent) {
  const std::string new_text = "a new text, longer than before, longer than before";
  // Three kinds of argument in one run: a replacement whose key is in lower case with another
  // extension, a new entry with the plus sign, and a new one without it. The result is then
  // extracted under the program's own name for the key.
  const UpdateRun run = RunUpdate(kCityBytes,
                                  {{"2026960b-00000001-00000400.txt", new_text},
                                   {"00000001-00000002-00000003.bin", std::string(200, 'n')},
                                   {"00000004-00000005-00000006.bin", "tiny"}},
                                  {"2026960b-00000001-00000400.txt", "+00000001-00000002-00000003.bin",
                                   "00000004-00000005-00000006.bin"},
                                  "2026960B-00000001-00000400.bin");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(run.after.ok()) << run.after.problem;
  // Versions, index version and reserved words kept; the modified date set.
  for (const size_t w : {1, 2, 3, 4, 5, 6, 8, 15}) EXPECT_EQ(run.after.words[w], run.before.words[w]) << w;
  EXPECT_NE(run.after.words[7], run.before.words[7]);
  EXPECT_EQ(run.after.words[12], 0u);  // no holes
  // Index order kept, the new ones after, the DIR last.
  ASSERT_EQ(run.after.entries.size(), 7u);
  // Entries that were not named are copied as stored, without being unpacked and compressed again.
  for (const size_t i : {0, 1, 2}) EXPECT_EQ(run.after.entries[i].stored, run.before.entries[i].stored) << i;
  // The data begin right behind the header, as in the package before the update.
  EXPECT_EQ(run.after.entries[0].offset, 96u);
  const std::string& replaced = run.after.entries[3].stored;
  // Nine bytes are the four of the prefix, two of the signature and three of the unpacked length,
  // the least a stream needs before its data. The check also keeps the substr below within the
  // string.
  ASSERT_GE(replaced.size(), 9u);
  EXPECT_EQ(replaced.substr(4, 2), "\x10\xFB");  // still compressed, prefixed
  EXPECT_EQ(run.extracted, new_text);
  EXPECT_EQ(run.after.entries[4].stored.substr(4, 2), "\x10\xFB");  // "+" and smaller
  // Given without the plus sign, so it is stored plain.
  EXPECT_EQ(run.after.entries[5].stored, "tiny");
  EXPECT_EQ(run.after.entries[6].type, 0xE86B1EEFu);
  EXPECT_EQ(run.after.dirs, 1u);
  // The texture, the replaced text and the entry with the plus sign. The items follow the index
  // order, so the text is item 1, and the size there must be that of the new text and not the old
  // 29.
  EXPECT_EQ(run.after.dir.size(), 3u);
  EXPECT_EQ(run.after.dir[1].second, new_text.size());
}

// "Compressing" is said of an entry only when it is stored compressed: "+"
// on a file that compressing does not make smaller stores it plain, and
// says nothing of compressing it.
TEST(Package, SaysCompressingOnlyOfEntriesStoredCompressed) {
  // 200 equal letters shrink well, while four bytes cannot get smaller once a stream's header is
  // added. Both are asked for with the plus sign, so the difference comes from the result alone.
  const UpdateRun run = RunUpdate(kCityBytes,
                                  {{"00000001-00000002-00000003.bin", std::string(200, 'n')},
                                   {"00000004-00000005-00000006.txt", "tiny"}},
                                  {"+00000001-00000002-00000003.bin", "+00000004-00000005-00000006.txt"},
                                  "00000004-00000005-00000006.bin");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Compressing 00000001-00000002-00000003.bin"), std::string::npos) << run.output;
  // Searched without the extension, so the message would be caught whether it used the file's name
  // or the entry's.
  EXPECT_EQ(run.output.find("Compressing 00000004-00000005-00000006"), std::string::npos) << run.output;
  // The small file was still added: storing it plain is no failure.
  EXPECT_EQ(run.extracted, "tiny");
}

TEST(Package, UpdateOfA2xPackageKeepsEachEntrysCompression) {
  const std::string new_text = "replacement replacement replacement";
  // The replaced entries get the same text although one was zlib and the other refpack, so a
  // difference in how they are stored comes from the entries they replace. The first is extracted
  // as .bin, since its new content is plain text whatever the file was called.
  const UpdateRun run = RunUpdate(kSims3Bytes,
                                  {{"00B2D882-80000000-0000000200000006.dds", new_text},
                                   {"220557DA-80000000-0000000100000005.bin", new_text},
                                   {"00000001-80000000-0000000000000009.bin", std::string(300, 'z')}},
                                  {"00B2D882-80000000-0000000200000006.dds", "220557DA-80000000-0000000100000005.bin",
                                   "+00000001-80000000-0000000000000009.bin"},
                                  "00B2D882-80000000-0000000200000006.bin");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(run.after.ok()) << run.after.problem;
  for (const size_t w : {1, 2, 8, 15}) EXPECT_EQ(run.after.words[w], run.before.words[w]) << w;
  // Major version 1 has its index offset in this word; in a 2.x package it stays 0.
  EXPECT_EQ(run.after.words[10], 0u);
  // The added key has the group 80000000 like the others, so the group can still be written once
  // for the whole index. Another group in the test's key would break this.
  EXPECT_EQ(run.after.index_type, 0x2u);  // every entry still shares the group
  // Three entries and the added one; there is no directory of compressed entries in this version.
  ASSERT_EQ(run.after.entries.size(), 4u);
  const auto id = [&](size_t i) { return run.after.entries[i].compression_word; };
  // The low half of the word tells the method: FFFF for refpack, 5A42 for zlib, 0 for plain. The
  // replaced entries keep theirs, and the one added with the plus sign gets refpack.
  EXPECT_EQ(id(0), 0x1FFFFu);
  EXPECT_EQ(id(1), 0x15A42u);
  EXPECT_EQ(id(2), 0x10000u);
  EXPECT_EQ(id(3), 0x1FFFFu);
  EXPECT_EQ(run.after.entries[2].stored, "<xml/>");
  // The size in memory is that of the unpacked text, so it has to follow the replacement.
  EXPECT_EQ(run.after.entries[1].memory_size, new_text.size());
  // The top bit is a flag beside the size and must be set for plain entries as well as compressed
  // ones.
  for (const auto& entry : run.after.entries) EXPECT_NE(entry.size_field & 0x80000000u, 0u);
  EXPECT_EQ(run.after.entries[1].stored.substr(0, 1), "\x78");  // a zlib stream
  EXPECT_EQ(run.extracted, new_text);
}

// The other versions: the first entry replaced, one added with "+", the
// rest byte-identical, the versions kept, the new resource read back.
TEST(Package, UpdateOfEveryOtherVersion) {
  // Both instances have an upper half of 0, which this index type lets the entries share; the key
  // added below has 0 there too.
  const PackagePlan spore = Plan(3, 0, 0, 0x4,
                                 {{0x00B2D882, 0x40404040, 0x1, 0, 0, kText, Stored::kRefPack},
                                  {0x0333406C, 0x40404040, 0x2, 0, 0, "<xml/>", Stored::kPlain}});
  // The instance's upper half is 9 and its lower half 1 in the first entry, which gives the name
  // 0000000900000001.
  const PackagePlan sims4 = Plan(2, 1, 0, 0,
                                 {{0x220557DA, 0x80000000, 0x1, 0x9, 0, kText, Stored::kZlib},
                                  {0x545AC67A, 0x80000000, 0x2, 0x9, 0, "simdata", Stored::kPlain}});
  // The names are written out instead of computed from the plan, so they check the program's
  // naming as well. The added key needs the form of the row's version: four parts for 24-byte
  // records, a 16-digit instance from major 2 on.
  struct Row {
    const char* what;
    PackagePlan plan;
    std::string replaced;  // the first entry's name
    std::string added;
  };
  const Row rows[] = {
      {"1.1 with 24-byte records", kSims2, "53545223-7F000001-00000001-00000002.bin",
       "00000001-00000002-00000003-00000004.bin"},
      {"3.0 with 32-bit instances", spore, "00B2D882-40404040-0000000000000001.bin",
       "00000001-40404040-0000000000000003.bin"},
      {"2.1 with zlib", sims4, "220557DA-80000000-0000000900000001.bin", "00000001-80000000-0000000000000003.bin"},
  };
  const std::string new_text = "the new text, the new text, the new text";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string package = BuildPackage(row.plan);
    // The replacing file's name: the key with another extension.
    const std::string listed = "sub/" + row.replaced.substr(0, row.replaced.size() - 4) + ".txt";
    // A new folder for each row, since all of them use the name P.DAT.
    e2e::Scratch scratch;
    scratch.Write("P.DAT", package);
    scratch.Write(listed, new_text);
    // A hundred equal letters, so the plus sign really leads to a compressed entry.
    scratch.Write("sub/" + row.added, std::string(100, 'a'));
    // Both files are given with their folder, which must not count as part of the key; the plus
    // sign stands before the whole path.
    const e2e::RunResult result = scratch.Run({"P.DAT", listed, "+sub/" + row.added});
    ASSERT_EQ(result.status, 0) << result.output;
    const ReadBack before = ReadBackPackage(package);
    const ReadBack after = ReadBackPackage(scratch.Read("P.DAT"));
    ASSERT_TRUE(after.ok()) << after.problem;
    for (const size_t w : {1, 2, 8, 15}) EXPECT_EQ(after.words[w], before.words[w]) << w;
    // The index type must survive the added entry, which is why the added keys agree with the
    // others in the fields that are shared.
    EXPECT_EQ(after.index_type, before.index_type);
    // One more, not two: the first file replaces an entry. For 1.1 both counts include the
    // directory of compressed entries.
    ASSERT_EQ(after.entries.size(), before.entries.size() + 1);
    EXPECT_EQ(after.entries[1].stored, before.entries[1].stored);
    EXPECT_EQ(after.entries[0].resource, before.entries[0].resource);
    EXPECT_EQ(after.entries[0].compression_word, before.entries[0].compression_word);
    // The added entry, compressed in the package's form.
    if (row.plan.major == 1) {
      EXPECT_EQ(after.entries[2].stored.substr(4, 2), "\x10\xFB");
      EXPECT_EQ(after.dir.size(), 2u);
    } else {
      EXPECT_EQ(after.entries[2].compression_word, 0x1FFFFu);
    }
    // Extracted to the main folder with .bin, while the test's own file lies in sub with .txt, so
    // what is read next was written by the program.
    scratch.Run({"P.DAT", "-" + row.replaced});
    EXPECT_EQ(scratch.Read(row.replaced), new_text);
  }
}

TEST(Package, UpdateRefusesNamesThatAreNoKeys) {
  // All files named below exist, so a refusal is about the name and not about a missing file.
  const std::vector<FileSpec> files = {{"P.DAT", kCityBytes}, {"readme.txt", "x"}, {"E86B1EEF-E86B1EEF-286B1F03.bin", "d"},
                                       {"00000001-00000002-00000003.bin", "a"}, {"sub/00000001-00000002-00000003.bin", "b"},
                                       {"00000001-00000002-00000003-00000004.bin", "c"}};
  // In the first row a valid name comes before the bad one, and the package must still be
  // unchanged: one bad name refuses the whole update. In the last row two different paths come
  // down to the same key, and the message gives the name without its folder.
  const std::vector<Case> cases = {
      Unchanged("a name that is no key", {"P.DAT", "00000001-00000002-00000003.bin", "readme.txt"}, files, 9,
                "QUORVEL ERROR: Not A Package Entry Name readme.txt\n"),
      Unchanged("a 24-byte key in a 20-byte package", {"P.DAT", "00000001-00000002-00000003-00000004.bin"}, files, 9,
                "QUORVEL ERROR: Not A Package Entry Name 00000001-00000002-00000003-00000004.bin\n"),
      Unchanged("the DIR's key", {"P.DAT", "E86B1EEF-E86B1EEF-286B1F03.bin"}, files, 9,
                "QUORVEL ERROR: Reserved Entry Name E86B1EEF-E86B1EEF-286B1F03.bin\n"),
      Unchanged("one key named twice", {"P.DAT", "00000001-00000002-00000003.bin", "sub/00000001-00000002-00000003.bin"},
                files, 9, "QUORVEL ERROR: Entry Named Twice 00000001-00000002-00000003.bin\n"),
  };
  for (const Case& c : cases) e2e::RunCase(c);
}

}  // namespace
