// Any thread count gives the serial program's results: each case runs with
// QUORVEL_THREADS at 1, 2 and 16, and the runs must agree on the exit status,
// every byte of the output and every file on disk afterwards. The serial run
// is itself checked against the status the case expects, so a case tests the
// path it means to. Every case runs in a folder on the disk and again on a
// RAM disk where there is one: files are synced and moved at very different
// speeds there, so the workers and the caller meet in other orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/shape_builder.h"

namespace {

using e2e::Case;
using e2e::FileSpec;
using quorvel::test::ArchiveEntry;
using quorvel::test::BigfArchive;

// Compressible bytes of a given length: words from a small vocabulary with
// numbers among them, different for each seed.
std::string Words(size_t length, uint32_t seed) {
  static const char* const kWords[] = {"shape ", "texture ", "palette ", "row ", "pixel ",
                                       "colour ", "EA ", "archive ", "\r\n"};
  std::string bytes;
  uint32_t state = seed * 2654435761u + 1;
  while (bytes.size() < length) {
    state = state * 1103515245u + 12345u;
    bytes += kWords[(state >> 16) % 9];
    if ((state >> 8) % 7 == 0) bytes += std::to_string(state % 1000);
  }
  bytes.resize(length);
  return bytes;
}

// A shape file: "SH" and then compressible bytes.
std::string Shape(size_t length, uint32_t seed) {
  std::string bytes = Words(length, seed);
  bytes.replace(0, 2, "SH");
  return bytes;
}

// prefix, the number, suffix (built piece by piece: GCC 12 warns wrongly
// about a chain of + here).
std::string Numbered(const char* prefix, int i, const char* suffix) {
  std::string name = prefix;
  name += std::to_string(i);
  name += suffix;
  return name;
}

std::string Name(int i) { return Numbered("f", i, ".bin"); }

// `count` files of sizes from a few bytes to about 300 KB, so that workers
// finish them out of order.
std::vector<FileSpec> ManyFiles(int count) {
  std::vector<FileSpec> files;
  for (int i = 0; i < count; ++i) {
    const size_t length = 3 + (static_cast<size_t>(i) * 7919u) % 300000u;
    files.push_back({Name(i), Words(length, static_cast<uint32_t>(i))});
  }
  return files;
}

std::vector<std::string> Names(const std::string& first, int from, int to) {
  std::vector<std::string> names = {first};
  for (int i = from; i < to; ++i) names.push_back(Name(i));
  return names;
}

// Everything a run leaves that a user could see.
struct Observed {
  int status = 0;
  std::string output;
  std::vector<std::string> files;
  std::vector<std::string> contents;
};

// The closing line's time differs from run to run: its eleven characters are
// blanked.
std::string WithoutElapsed(std::string output) {
  const std::string closing = "Import Completed...";
  const size_t at = output.find(closing);
  if (at != std::string::npos && output.size() >= at + closing.size() + 11) {
    output.replace(at + closing.size(), 11, "<elapsed>");
  }
  return output;
}

Observed RunWith(const Case& c, const std::vector<std::string>& environment, const std::string& base) {
  e2e::Scratch scratch(base);
  for (const FileSpec& file : c.before) scratch.Write(file.name, file.bytes);
  for (const std::string& folder : c.folders) scratch.MakeFolder(folder);
  const e2e::RunResult result = scratch.Run(c.arguments, false, environment);
  Observed observed;
  observed.status = result.status;
  observed.output = WithoutElapsed(result.output);
  observed.files = scratch.Files();
  for (const std::string& name : observed.files) observed.contents.push_back(scratch.Read(name));
  return observed;
}

Observed RunAt(const Case& c, const std::string& threads, const std::string& base) {
  return RunWith(c, {"QUORVEL_THREADS=" + threads}, base);
}

void ExpectSameObserved(const Observed& parallel, const Observed& serial) {
  EXPECT_EQ(parallel.status, serial.status);
  EXPECT_EQ(parallel.output, serial.output);
  ASSERT_EQ(parallel.files, serial.files);
  for (size_t i = 0; i < serial.files.size(); ++i) {
    EXPECT_TRUE(parallel.contents[i] == serial.contents[i]) << "content of " << serial.files[i];
  }
}

void ExpectSerialResultsAtEveryCount(const Case& c) {
  SCOPED_TRACE(c.title);
  for (const std::string& base : e2e::ScratchBases()) {
    SCOPED_TRACE("in " + base);
    const Observed serial = RunAt(c, "1", base);
    ASSERT_EQ(serial.status, c.status) << serial.output;
    if (c.check_output) {
      EXPECT_EQ(serial.output, c.output);
    }
    for (const char* threads : {"2", "16"}) {
      SCOPED_TRACE(std::string("QUORVEL_THREADS=") + threads);
      ExpectSameObserved(RunAt(c, threads, base), serial);
    }
  }
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(SerialResults, CompressInPlace) {
  std::vector<FileSpec> files = ManyFiles(40);
  // A stream, which is left alone, and a compressed archive, which is not.
  files.push_back({"stream.bin", std::string("\x10\xFB\x00\x00\x03\xFF" "abc", 9)});
  files.push_back({"packed.viv", std::string("\x10\xFB\x00\x00\x05\xE0", 6) + "BIGF!"});

  std::vector<Case> cases;
  {
    Case c{.title = "a long list, a stream and a packed archive among the files, names listed "
                    "twice at once, far apart and in capitals"};
    c.before = files;
    c.arguments = Names("COMPRESS", 0, 40);
    c.arguments.insert(c.arguments.begin() + 5, {"stream.bin", "f4.bin", "packed.viv"});
    c.arguments.insert(c.arguments.begin() + 30, {"F2.BIN", "f29.bin"});
    c.arguments.push_back("f0.bin");
    c.check_output = false;
    cases.push_back(c);
  }
  {
    Case c{.title = "an empty file in the middle stops the run there",
           .before = files,
           .status = 100};
    c.arguments = Names("COMPRESS", 0, 40);
    c.before.push_back({"empty.bin", ""});
    c.arguments.insert(c.arguments.begin() + 21, "empty.bin");
    c.check_output = false;
    cases.push_back(c);
  }
  {
    Case c{.title = "a folder in the middle stops the run in the kind test",
           .before = files,
           .folders = {"sub"},
           .status = 5};
    c.arguments = Names("COMPRESS", 0, 12);
    c.arguments.insert(c.arguments.begin() + 4, "sub");
    c.output = Lines({"Compressing f0.bin", "Compressing f1.bin", "Compressing f2.bin"}) +
               "Runtime error   5 at 00010001\r\n";
    cases.push_back(c);
  }
  {
    Case c{.title = "a file too large in the middle is refused at its turn",
           .before = files,
           .status = 7};
    c.before.push_back({"big.bin", std::string(16777216, 'A')});
    c.arguments = Names("COMPRESS", 0, 3);
    c.arguments.push_back("big.bin");
    c.arguments.push_back("f3.bin");
    c.output = Lines({"Compressing f0.bin", "Compressing f1.bin", "Compressing f2.bin",
                      "QUORVEL ERROR: File Too Large To Compress big.bin"});
    cases.push_back(c);
  }
  {
    Case c{.title = "a shape listed twice after a file that is one byte long",
           .arguments = {"COMPRESS", "s.fsh", "one.bin", "S.FSH"},
           .before = {{"s.fsh", Shape(5000, 1)}, {"one.bin", "1"}},
           .status = 100,
           .output = "Compressing s.fsh\nRuntime error 100 at 00010002\r\n"};
    cases.push_back(c);
  }
  for (const Case& c : cases) ExpectSerialResultsAtEveryCount(c);
}

// A budget of 1 MiB holds a few of the files (up to 300 KB) at a time, and
// a file of 1.2 MB alone.
TEST(SerialResults, CompressWithinATinyMemoryBudget) {
  std::vector<FileSpec> files = ManyFiles(40);
  files.push_back({"big.bin", Words(1200000, 99)});
  Case whole{.title = "a long list", .before = files};
  whole.arguments = Names("COMPRESS", 0, 40);
  whole.arguments.insert(whole.arguments.begin() + 10, "big.bin");
  Case stopped{.title = "an empty file in the middle stops the run there", .before = whole.before};
  stopped.before.push_back({"empty.bin", ""});
  stopped.arguments = whole.arguments;
  stopped.arguments.insert(stopped.arguments.begin() + 21, "empty.bin");
  for (const std::string& base : e2e::ScratchBases()) {
    for (const Case& c : {whole, stopped}) {
      SCOPED_TRACE(c.title + " in " + base);
      ExpectSameObserved(RunWith(c, {"QUORVEL_THREADS=16", "QUORVEL_MEMORY=1"}, base), RunAt(c, "1", base));
    }
  }
}

// An archive of `count` shapes stored as streams (their data need only
// begin 10 FB to count as one), with a kept entry after every fourth, and the
// shape files that replace them.
struct ShapeArchive {
  std::string archive;
  std::string c0fb_archive;  // the same entries in the C0FB layout
  std::vector<FileSpec> shapes;
  std::vector<std::string> names;
};

ShapeArchive MakeShapeArchive(int count) {
  ShapeArchive made;
  std::vector<quorvel::test::ArchiveEntry> entries;
  for (int i = 0; i < count; ++i) {
    const std::string name = Numbered("s", i, ".fsh");
    entries.push_back({name, std::string("\x10\xFB", 2) + Words(50 + static_cast<size_t>(i), 100u + i)});
    if (i % 4 == 3) entries.push_back({Numbered("k", i, ".bin"), Words(3000, 200u + i)});
    made.shapes.push_back({name, Shape(2 + (static_cast<size_t>(i) * 15401u) % 200000u, 300u + i)});
    made.names.push_back(name);
  }
  made.archive = quorvel::test::BigfArchive(entries);
  made.c0fb_archive = quorvel::test::C0fbArchive(entries);
  return made;
}

TEST(SerialResults, Update) {
  const ShapeArchive shapes = MakeShapeArchive(40);
  std::vector<FileSpec> before = shapes.shapes;
  before.push_back({"t.viv", shapes.archive});
  before.push_back({"new1.fsh", Shape(90000, 1)});
  before.push_back({"new2.fsh", Shape(40000, 2)});
  before.push_back({"plain.bin", Words(20000, 3)});
  before.push_back({"sub/s5.fsh", Shape(7000, 4)});

  std::vector<Case> cases;
  {
    Case c{.title = "40 shapes replaced, shapes and a plain file appended with \"+\", one file "
                    "under two names, one bare name twice"};
    c.before = before;
    c.arguments = {"t.viv"};
    c.arguments.insert(c.arguments.end(), shapes.names.begin(), shapes.names.end());
    c.arguments.insert(c.arguments.begin() + 1, "+new1.fsh");
    c.arguments.insert(c.arguments.begin() + 10, {"plain.bin", "NEW1.FSH", "sub/s5.fsh"});
    c.arguments.push_back("new2.fsh");
    c.check_output = false;
    cases.push_back(c);
  }
  {
    // An archive can never be added to itself: refused before anything.
    Case c{.title = "the archive itself appended with \"+\"",
           .arguments = {"t.viv", "+s0.fsh", "t.viv", "s1.fsh", "new1.fsh"},
           .before = before,
           .status = 9};
    c.check_output = false;
    cases.push_back(c);
  }
  {
    Case c{.title = "the C0FB layout: shapes replaced, and appended with \"+\""};
    c.before = before;
    c.before.push_back({"c.viv", shapes.c0fb_archive});
    c.arguments = {"c.viv", "+new1.fsh"};
    c.arguments.insert(c.arguments.end(), shapes.names.begin(), shapes.names.begin() + 12);
    c.arguments.push_back("new2.fsh");
    c.check_output = false;
    cases.push_back(c);
  }
  {
    Case c{.title = "without \"+\" appended files go in as they are",
           .arguments = {"t.viv", "s0.fsh", "new1.fsh", "s1.fsh", "new2.fsh", "s2.fsh"},
           .before = before};
    c.check_output = false;
    cases.push_back(c);
  }
  {
    Case c{.title = "an empty shape in the middle stops at its kind test, after its message",
           .before = before,
           .status = 100};
    c.before.push_back({"empty/s20.fsh", ""});
    c.arguments = {"t.viv"};
    c.arguments.insert(c.arguments.end(), shapes.names.begin(), shapes.names.end());
    c.arguments[21] = "empty/s20.fsh";
    c.check_output = false;
    cases.push_back(c);
  }
  {
    Case c{.title = "a folder appended in the middle stops at its opening",
           .before = before,
           .folders = {"dir.fsh"},
           .status = 5};
    c.arguments = {"t.viv", "+new1.fsh", "dir.fsh", "new2.fsh"};
    c.arguments.insert(c.arguments.end(), shapes.names.begin(), shapes.names.begin() + 6);
    c.check_output = false;
    cases.push_back(c);
  }
  {
    Case c{.title = "a stale temporary archive listed with \"+\": the run holds it, so its "
                    "opening is a sharing violation",
           .before = before,
           .status = 32};
    c.before.push_back({"~0temp.viv", Shape(5000, 9)});
    c.arguments = {"t.viv", "+s0.fsh", "s1.fsh", "~0temp.viv", "new1.fsh"};
    c.check_output = false;
    cases.push_back(c);
  }
  {
    // The old data of "bad.fsh" lie past the archive's end: the look at its
    // first bytes, which the threads take ahead, fails at its turn.
    const std::string stream = std::string("\x10\xFB", 2) + Words(98, 7);
    Case c{.title = "an entry whose old data lie past the archive's end stops at its turn",
           .arguments = {"t.viv", "s0.fsh", "bad.fsh", "s1.fsh"},
           .before = {{"t.viv", quorvel::test::BigfDirectory({{77, 3000, "k0.bin"},
                                                              {3077, 100, "s0.fsh"},
                                                              {9000000, 50, "bad.fsh"},
                                                              {3177, 100, "s1.fsh"}},
                                                             3277) +
                                    Words(3000, 8) + stream + stream},
                      {"s0.fsh", Shape(30000, 10)},
                      {"bad.fsh", Shape(30000, 11)},
                      {"s1.fsh", Shape(30000, 12)}},
           .status = 100,
           .output = "Copying k0.bin\nImporting s0.fsh\nCompressing s0.fsh\n"
                     "Runtime error 100 at 00050004\r\n"};
    cases.push_back(c);
  }
  for (const Case& c : cases) ExpectSerialResultsAtEveryCount(c);
}

// The stream of `data` made of literal blocks alone (112 bytes at most
// each, a multiple of four), the last zero to three bytes carried by the
// end command: a valid stream that needs no encoder to make.
std::string LiteralStream(const std::string& data) {
  const size_t length = data.size();
  std::string stream("\x10\xFB", 2);
  stream += static_cast<char>(length >> 16);
  stream += static_cast<char>(length >> 8);
  stream += static_cast<char>(length);
  size_t at = 0;
  while (length - at >= 4) {
    const size_t block = std::min<size_t>(112, (length - at) / 4 * 4);
    stream += static_cast<char>(0xE0 + block / 4 - 1);
    stream.append(data, at, block);
    at += block;
  }
  stream += static_cast<char>(0xFC + (length - at));
  stream.append(data, at, length - at);
  return stream;
}

TEST(SerialResults, DecompressInPlace) {
  std::vector<FileSpec> streams;
  for (const FileSpec& file : ManyFiles(40)) streams.push_back({file.name, LiteralStream(file.bytes)});
  streams.push_back({"plain.txt", Words(5000, 1)});
  streams.push_back({"empty.bin", ""});

  std::vector<Case> cases;
  {
    Case c{.title = "a long list with plain and empty files among the streams, names listed "
                    "twice at once, far apart and in capitals"};
    c.before = streams;
    c.arguments = Names("DECOMPRESS", 0, 40);
    c.arguments.insert(c.arguments.begin() + 6, {"plain.txt", "f5.bin", "empty.bin"});
    c.arguments.insert(c.arguments.begin() + 30, {"F2.BIN", "f29.bin"});
    c.arguments.push_back("f0.bin");
    c.check_output = false;
    cases.push_back(c);
  }
  {
    Case c{.title = "a damaged stream in the middle stops the run after its message",
           .before = streams,
           .status = 4};
    // Says 9 bytes, holds 2.
    c.before.push_back({"bad.bin", std::string("\x10\xFB\x00\x00\x09\xFE", 6) + "ab"});
    c.arguments = Names("DECOMPRESS", 0, 30);
    c.arguments.insert(c.arguments.begin() + 3, "bad.bin");
    c.output = Lines({"Decompressing f0.bin", "Decompressing f1.bin", "Decompressing bad.bin",
                      "QUORVEL ERROR: Damaged Stream bad.bin"});
    cases.push_back(c);
  }
  {
    Case c{.title = "a folder in the middle stops the run at its probe",
           .before = streams,
           .folders = {"sub"},
           .status = 5};
    c.arguments = Names("DECOMPRESS", 0, 12);
    c.arguments.insert(c.arguments.begin() + 3, "sub");
    c.output = Lines({"Decompressing f0.bin", "Decompressing f1.bin"}) +
               "Runtime error   5 at 00070001\r\n";
    cases.push_back(c);
  }
  for (const Case& c : cases) ExpectSerialResultsAtEveryCount(c);
}

// Extraction: the workers read the entries and write their new files
// beside their places; the moves, the messages and the status stay the
// serial run's.
TEST(SerialResults, Extract) {
  std::vector<ArchiveEntry> entries;
  for (const FileSpec& file : ManyFiles(40)) {
    const int i = static_cast<int>(entries.size());
    // Some in folders, some in folders of folders, named with either separator.
    const char* folder = i % 3 == 0 ? "" : i % 3 == 1 ? "sub/" : "sub\\deep\\";
    entries.push_back({folder + file.name, file.bytes});
  }
  std::vector<ArchiveEntry> with_extras = entries;
  with_extras.insert(with_extras.begin() + 7, {"F0.BIN", "capitals"});
  with_extras.insert(with_extras.begin() + 12, {"../escape.bin", "refused"});
  with_extras.insert(with_extras.begin() + 20, {"f0.bin", "stored twice"});
  const std::string archive = BigfArchive(with_extras);
  const std::vector<FileSpec> old_files = {{"f0.bin", "the old f0"}, {"f3.bin", "the old f3"}};

  std::vector<Case> cases;
  {
    Case c{.title = "every entry by pattern, into folders, over old files, one refused, names "
                    "stored twice and in capitals",
           .arguments = {"t.viv", "-*"},
           .status = 9};
    c.before = old_files;
    c.before.push_back({"t.viv", archive});
    c.check_output = false;
    cases.push_back(c);
  }
  {
    Case c{.title = "plain names listed twice, far apart, one in no entry",
           .arguments = {"t.viv", "-f0.bin", "-f3.bin", "-F0.BIN", "-nothing.bin", "-f0.bin"}};
    c.before = old_files;
    c.before.push_back({"t.viv", archive});
    c.check_output = false;
    cases.push_back(c);
  }
  {
    Case c{.title = "a folder where an entry would go stops the run at its turn",
           .arguments = {"t.viv", "-*"},
           .folders = {"f9.bin"},
           .status = 5};
    c.before = {{"t.viv", BigfArchive(entries)}};
    c.check_output = false;
    cases.push_back(c);
  }
  {
    Case c{.title = "an entry named like a temporary file of the run",
           .arguments = {"t.viv", "-*"}};
    std::vector<ArchiveEntry> named = entries;
    named.insert(named.begin() + 5, {"~0ext00.tmp", "looks temporary"});
    named.push_back({"~0EXT01.TMP", "and so does this"});
    c.before = {{"t.viv", BigfArchive(named)}};
    c.check_output = false;
    cases.push_back(c);
  }
  for (const Case& c : cases) ExpectSerialResultsAtEveryCount(c);
}

// EXPORT: the workers decode, encode and write the pictures beside their
// places; the moves and the messages stay the serial run's.
TEST(SerialResults, Export) {
  using quorvel::test::ImageRecord;
  std::vector<quorvel::test::ShapeEntry> pictures;
  for (int i = 0; i < 30; ++i) {
    const auto side = static_cast<uint16_t>(1 + (i * 37) % 200);
    std::string name = "p";
    name += static_cast<char>('a' + i % 26);
    name += std::to_string(i % 10);
    name += "x";
    const std::vector<quorvel::test::Rgba> colours =
        quorvel::test::ColourTable(size_t{side} * side, static_cast<uint32_t>(i));
    pictures.push_back({name, {ImageRecord(i % 4 == 0 ? 0x78 : 0x7D, side, side, colours)}});
  }
  std::vector<quorvel::test::ShapeEntry> with_unknown = pictures;
  with_unknown.insert(with_unknown.begin() + 9, {"odd!", {ImageRecord(0x7D, 2, 2, {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}})}});
  with_unknown[9].chain[0].code = 0x55;  // a format the program does not decode

  std::vector<Case> cases;
  {
    Case c{.title = "two shape files, one picture of an unknown format, an old picture replaced",
           .arguments = {"EXPORT", "a.fsh", "b.fsh"}};
    c.before = {{"a.fsh", quorvel::test::ShapeFileBytes(with_unknown)},
                {"b.fsh", quorvel::test::ShapeFileBytes(pictures)}};
    c.folders = {"b"};
    c.before.push_back({"b/003-pd3x.png", "an old picture"});
    c.check_output = false;
    cases.push_back(c);
  }
  for (const Case& c : cases) ExpectSerialResultsAtEveryCount(c);
}

}  // namespace
