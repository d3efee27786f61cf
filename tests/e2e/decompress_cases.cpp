// Decompress in place, end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using e2e::Case;

// "ab" behind each of the four headers; the end command FE carries the two
// literals.
const std::string kAb10 = std::string("\x10\xFB\x00\x00\x02\xFE", 6) + "ab";
// Where kAb10 has three bytes between FB and FE, 00 00 02, this one has four, 00 00 00 02. The
// length handed to std::string, here 7, has to match the bytes written out: without it the
// constructor would stop at the first zero byte.
const std::string kAb90 = std::string("\x90\xFB\x00\x00\x00\x02\xFE", 7) + "ab";
// Three more bytes, 00 01 00, stand ahead of the 00 00 02 that kAb10 has, so FE moves from
// position 5 to position 8 and the length grows from 6 to 9.
const std::string kAb11 = std::string("\x11\xFB\x00\x01\x00\x00\x00\x02\xFE", 9) + "ab";
// The same step from kAb90: four more bytes ahead of its four take the length from 7 to 11. What
// comes out is still "ab", so one expectation serves the four headers.
const std::string kAb91 = std::string("\x91\xFB\x00\x00\x01\x00\x00\x00\x00\x02\xFE", 11) + "ab";

// "hello hello hello world" as compress in place leaves a file of it: the
// 22-byte stream, then the file's last byte.
const std::string kHello = "hello hello hello world";
// The last "d" is a literal of its own because d is a hex digit: written straight after \x64 it
// would be read as part of that escape. The 23 counts the 22 stream bytes and this one. The file
// happens to be as long as kHello, whose 23 bytes are the 0x17 in the header.
const std::string kHelloInPlace(
    "\x10\xFB\x00\x00\x17\xE0\x68\x65\x6C\x6C\x88\x80\x05\x6F\x20\xE0\x77\x6F\x72\x6C\xFD\x64"
    "d",
    23);

// Declares nine bytes and makes two.
const std::string kDamaged = std::string("\x10\xFB\x00\x00\x09\xFE", 6) + "ab";

// Designated initializers must follow the order in which Case declares its fields, so a new row
// has to keep the order used here. A row that leaves out .status or .messages takes the default
// Case gives them.
TEST(DecompressInPlace, Cases) {
  // Files before a stop keep their new content: in the damaged row first.bin is already "ab" when
  // bad.fsh ends the run with 4, and last.bin is still a stream. The "Decompressing" line is
  // expected for the damaged file and the locked folder, but not for ro.fsh or secret.fsh, which
  // are refused before it is printed. In the list file a lone CR separates plain.txt from b.fsh,
  // so CR has to end a line just as CR LF does.
  const std::vector<Case> cases = {
      {.title = "a stream, one in a folder, one with the tail compress in place left",
       .arguments = {"DECOMPRESS", "a.fsh", "cars\\b.fsh", "h.txt"},
       .before = {{"a.fsh", kAb10}, {"cars/b.fsh", kAb10}, {"h.txt", kHelloInPlace}},
       .after = {{"a.fsh", "ab"}, {"cars/b.fsh", "ab"}, {"h.txt", kHello}},
       .only_listed_files = true,
       .output = "Decompressing a.fsh\nDecompressing cars\\b.fsh\nDecompressing h.txt\n"},
      {.title = "files that hold no stream are passed over silently, missing names with a warning",
       .arguments = {"DECOMPRESS", "plain.txt", "missing.bin", "one.bin", "empty.bin"},
       .before = {{"plain.txt", "plain text"}, {"one.bin", "\x10"}, {"empty.bin", ""}},
       .after = {{"plain.txt", "plain text"}, {"one.bin", "\x10"}, {"empty.bin", ""}},
       .only_listed_files = true,
       .output = "",
       .messages = {"quorvel: warning: missing.bin: no such file, skipped"}},
      {.title = "the four header forms",
       .arguments = {"DECOMPRESS", "10.bin", "90.bin", "11.bin", "91.bin"},
       .before = {{"10.bin", kAb10}, {"90.bin", kAb90}, {"11.bin", kAb11}, {"91.bin", kAb91}},
       .after = {{"10.bin", "ab"}, {"90.bin", "ab"}, {"11.bin", "ab"}, {"91.bin", "ab"}},
       .only_listed_files = true,
       .output = "Decompressing 10.bin\nDecompressing 90.bin\nDecompressing 11.bin\n"
                 "Decompressing 91.bin\n"},
      {.title = "a damaged stream in the middle of the list stops the run; it and the later "
                "files are untouched",
       .arguments = {"DECOMPRESS", "first.bin", "bad.fsh", "last.bin"},
       .before = {{"first.bin", kAb10}, {"bad.fsh", kDamaged}, {"last.bin", kAb90}},
       .status = 4,
       .after = {{"first.bin", "ab"}, {"bad.fsh", kDamaged}, {"last.bin", kAb90}},
       .only_listed_files = true,
       .output = "Decompressing first.bin\nDecompressing bad.fsh\n"
                 "QUORVEL ERROR: Damaged Stream bad.fsh\n"},
      {.title = "a list file; its missing names are dropped",
       .arguments = {"DECOMPRESS", "@names.txt"},
       .before = {{"names.txt", "a.fsh\r\nmissing.fsh\r\nplain.txt\rb.fsh\r\n"},
                  {"a.fsh", kAb11},
                  {"plain.txt", "plain"},
                  {"b.fsh", kAb91}},
       .after = {{"names.txt", "a.fsh\r\nmissing.fsh\r\nplain.txt\rb.fsh\r\n"},
                 {"a.fsh", "ab"},
                 {"plain.txt", "plain"},
                 {"b.fsh", "ab"}},
       .only_listed_files = true,
       .output = "Decompressing a.fsh\nDecompressing b.fsh\n",
       .messages = {"quorvel: warning: missing.fsh: no such file, skipped"}},
      {.title = "any case of the word; \"+\" and \"-\" mean nothing here",
       .arguments = {"dEcOmPrEsS", "-a.fsh", "+b.fsh"},
       .before = {{"a.fsh", kAb10}, {"b.fsh", kAb90}},
       .after = {{"a.fsh", "ab"}, {"b.fsh", "ab"}},
       .only_listed_files = true,
       .output = "Decompressing a.fsh\nDecompressing b.fsh\n"},
      {.title = "the word names no file: one of that name, or of its first eight letters, "
                "is not looked at",
       .arguments = {"DECOMPRESS", "a.fsh"},
       .before = {{"DECOMPRE", "junk"}, {"decompress", "junk"}, {"a.fsh", kAb10}},
       .after = {{"DECOMPRE", "junk"}, {"decompress", "junk"}, {"a.fsh", "ab"}},
       .only_listed_files = true,
       .output = "Decompressing a.fsh\n"},
      {.title = "a file of the temporary file's name is neither emptied nor replaced",
       .arguments = {"decompress", "a.fsh"},
       .before = {{"~0dec00.tmp", "mine"}, {"a.fsh", kAb10}},
       .after = {{"~0dec00.tmp", "mine"}, {"a.fsh", "ab"}},
       .only_listed_files = true,
       .output = "Decompressing a.fsh\n"},
      {.title = "a read-only file that holds no stream is passed over; one that does is "
                "refused and untouched",
       .arguments = {"DECOMPRESS", "ro.txt", "ro.fsh"},
       .before = {{"ro.txt", "plain"}, {"ro.fsh", kAb10}},
       .status = 5,
       .after = {{"ro.txt", "plain"}, {"ro.fsh", kAb10}},
       .only_listed_files = true,
       .output = "Runtime error   5 at 00070005\r\n",
       .unprivileged = true,
       .read_only = {"ro.txt", "ro.fsh"},
       .messages = {e2e::FailedFileLine("ro.fsh", 5)}},
      {.title = "a file that cannot be read stops the run, untouched",
       .arguments = {"DECOMPRESS", "a.fsh", "secret.fsh"},
       .before = {{"a.fsh", kAb10}, {"secret.fsh", kAb10}},
       .status = 5,
       .after = {{"a.fsh", "ab"}, {"secret.fsh", kAb10}},
       .only_listed_files = true,
       .output = "Decompressing a.fsh\nRuntime error   5 at 00070001\r\n",
       .unprivileged = true,
       .unreadable = {"secret.fsh"},
       .messages = {e2e::FailedFileLine("secret.fsh", 5)}},
      {.title = "a folder in which no new file can be made stops the run, the file untouched",
       .arguments = {"DECOMPRESS", "locked/a.fsh"},
       .before = {{"locked/a.fsh", kAb10}},
       .status = 5,
       .after = {{"locked/a.fsh", kAb10}},
       .only_listed_files = true,
       .output = "Decompressing locked/a.fsh\nRuntime error   5 at 00070009\r\n",
       .unprivileged = true,
       .read_only = {"locked"},
       .messages = {e2e::FailedFileLine("locked/~0dec00.tmp", 5)}},
  };
  for (const Case& c : cases) {
    // Puts the row's title into any failure reported while that row runs; the rows share one test,
    // so the test's name alone would not tell them apart.
    SCOPED_TRACE(c.title);
    e2e::RunCase(c);
  }
}

// Gives the same bytes on each system for a given n and seed, since the standard fixes the
// sequence mt19937 produces. A failure can therefore be repeated.
std::string Random(size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  // One draw per byte, of which the cast keeps the low eight bits.
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// What the program's COMPRESS changes, its DECOMPRESS gives back byte for
// byte.
TEST(DecompressInPlace, GivesBackWhatCompressChanged) {
  // The size appended is the one before the append: the phrase has 37 characters, so the text
  // starts with the phrase and "0", 38 in all, then the phrase and "38", and so on. The growing
  // numbers keep the repeats from being exactly periodic. The loop ends at the first length of
  // 300000 or more, which leaves plenty for the substr below.
  std::string text;
  while (text.size() < 300000) text += "a wheel, a tyre, a wheel and a tyre; " + std::to_string(text.size());
  // Sizes run from two bytes to over 300000. In mixed.bin both random blocks use seed 4 and are
  // therefore identical: the last 30000 bytes repeat the first 30000 at a distance of 90000, with
  // text between them.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"shape.fsh", "SH"},
      {"text.txt", text},
      {"random.bin", Random(150000, 3)},
      {"zeros.bin", std::string(200000, '\0')},
      {"mixed.bin", Random(30000, 4) + text.substr(0, 60000) + Random(30000, 4)},
  };
  // Both runs share this folder, as the second has to read what the first one wrote.
  e2e::Scratch scratch;
  std::vector<std::string> compress = {"COMPRESS"};
  std::vector<std::string> decompress = {"DECOMPRESS"};
  // Filling both argument lists in one loop keeps them naming the same files in the same order.
  for (const auto& [name, bytes] : files) {
    scratch.Write(name, bytes);
    compress.push_back(name);
    decompress.push_back(name);
  }
  const e2e::RunResult compressed = scratch.Run(compress);
  ASSERT_EQ(compressed.status, 0) << compressed.output << compressed.errors;
  // Without this check the test could pass with nothing done: DECOMPRESS passes silently over a
  // file that holds no stream, so one that COMPRESS had left alone would also compare equal at the
  // end.
  for (const auto& [name, bytes] : files) ASSERT_NE(scratch.Read(name), bytes) << name;
  const e2e::RunResult decompressed = scratch.Run(decompress);
  ASSERT_EQ(decompressed.status, 0) << decompressed.output << decompressed.errors;
  for (const auto& [name, bytes] : files) EXPECT_EQ(scratch.Read(name), bytes) << name;
  // Vector comparison depends on order and the table above is not sorted by name, hence the sort.
  // An extra file left behind by either run would make the lists differ.
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(scratch.Files(), names);
}

}  // namespace
