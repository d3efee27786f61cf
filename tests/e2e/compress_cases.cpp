// Compress in place, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// Appends the byte values 0 to n - 1 one char at a time, so the leading zero byte is kept as data;
// building the string from a C literal would stop at it. Counting(112) gives 0x00 to 0x6F, in
// which no byte occurs twice, so there is nothing to copy and the stream holds literals only.
std::string Counting(int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// Streams of the inputs used below, as the encoder's rules fix them.
const std::string kShapeStream("\x10\xFB\x00\x00\x02\xFE\x53\x48", 8);
// 23 bytes, which is the 0x17 in the stream's header.
const std::string kHello = "hello hello hello world";
// The explicit 22 is needed because the header contains zero bytes, at which a plain literal would
// end. After the five header bytes, E0 carries "hell"; 88 80 05 carries the two literals "o " and
// then copies 12 bytes from 6 back; E0 carries "worl", and FD ends the stream with the last "d".
// That makes 4 + 2 + 12 + 4 + 1 = 23 bytes.
const std::string kHelloStream(
    "\x10\xFB\x00\x00\x17\xE0\x68\x65\x6C\x6C\x88\x80\x05\x6F\x20\xE0\x77\x6F\x72\x6C\xFD\x64", 22);
// Header length 0x70 is 112, and FB is a block of ((0xFB & 0x1F) + 1) * 4 = 112 literals, the
// largest block. Nothing is left over, so the end command is a bare FC and the file grows by 7
// bytes to 119. The count 6 keeps the zero bytes of the header.
std::string CountingStream() { return std::string("\x10\xFB\x00\x00\x70\xFB", 6) + Counting(112) + "\xFC"; }

// Cases that stop midway put a compressible file ahead of the failing one, to pin that work
// already done stays on disk. The size case uses 16777216 bytes, one more than the header's three
// length bytes can hold. File permissions do not stop root, hence the unprivileged mark on the
// cases that rely on them.
TEST(CompressInPlace, Cases) {
  // Designated initializers must follow the order in which the fields of e2e::Case are declared; a
  // field left out keeps its default.
  const std::vector<e2e::Case> cases = {
      {.title = "each file becomes its stream: a shape file grows, a text file shrinks (no tail "
                 "of its old bytes stays)",
       .arguments = {"COMPRESS", "s.fsh", "h.txt"},
       .before = {{"s.fsh", "SH"}, {"h.txt", kHello}},
       .after = {{"s.fsh", kShapeStream}, {"h.txt", kHelloStream}},
       .output = "Compressing s.fsh\nCompressing h.txt\n"},
      {.title = "any case of the word; a file listed twice is compressed once",
       .arguments = {"compress", "n.bin", "n.bin", "missing.bin"},
       .before = {{"n.bin", Counting(112)}},
       .after = {{"n.bin", CountingStream()}},
       .output = "Compressing n.bin\n",
       .messages = {"quorvel: warning: missing.bin: no such file, skipped"}},
      {.title = "a stream is left alone; \"+\" means nothing here",
       .arguments = {"Compress", "+done.bin"},
       .before = {{"done.bin", kHelloStream}},
       .after = {{"done.bin", kHelloStream}},
       .output = ""},
      {.title = "empty list",
       .arguments = {"COMPRESS", "nothing.bin"},
       .status = 0,
       .output = "",
       .messages = {"quorvel: warning: nothing.bin: no such file, skipped"}},
      {.title = "an empty file stops in the kind test with a short read",
       .arguments = {"COMPRESS", "s.fsh", "empty.bin", "h.txt"},
       .before = {{"s.fsh", "SH"}, {"empty.bin", ""}, {"h.txt", kHello}},
       .status = 100,
       .after = {{"s.fsh", kShapeStream}, {"empty.bin", ""}, {"h.txt", kHello}},
       .output = "Compressing s.fsh\nRuntime error 100 at 00010002\r\n",
       .messages = {e2e::FailedFileLine("empty.bin", 100)}},
      {.title = "a file of 16 MiB is refused and left as it was",
       .arguments = {"COMPRESS", "s.fsh", "big.bin"},
       .before = {{"s.fsh", "SH"}, {"big.bin", std::string(16777216, 'A')}},
       .status = 7,
       .after = {{"s.fsh", kShapeStream}, {"big.bin", std::string(16777216, 'A')}},
       .output = "Compressing s.fsh\nQUORVEL ERROR: File Too Large To Compress big.bin\n"},
      {.title = "a read-only file is refused and untouched",
       .arguments = {"COMPRESS", "ro.bin"},
       .before = {{"ro.bin", kHello}},
       .status = 5,
       .after = {{"ro.bin", kHello}},
       .output = "Runtime error   5 at 00060001\r\n",
       .unprivileged = true,
       .read_only = {"ro.bin"},
       .messages = {e2e::FailedFileLine("ro.bin", 5)}},
      {.title = "an unreadable file stops in the kind test, untouched",
       .arguments = {"COMPRESS", "secret.bin"},
       .before = {{"secret.bin", kHello}},
       .status = 5,
       .after = {{"secret.bin", kHello}},
       .output = "Runtime error   5 at 00010001\r\n",
       .unprivileged = true,
       .unreadable = {"secret.bin"},
       .messages = {e2e::FailedFileLine("secret.bin", 5)}},
  };
  for (const e2e::Case& c : cases) {
    // All cases share one loop, so the title is what tells which of them a failure belongs to.
    SCOPED_TRACE(c.title);
    e2e::RunCase(c);
  }
}

// The Windows build expands the wildcards its shell leaves (see LIST).
TEST(CompressInPlace, WildcardsOnWindows) {
  if (!e2e::UnderWine()) GTEST_SKIP() << "a POSIX shell expands wildcards before the program starts";
  // The files are created b before a, yet the output is expected in name order. c.bin fits neither
  // pattern and must stay plain, and the pattern without a match is reported under its own text
  // like a missing file.
  e2e::RunCase({.title = "*.txt and a pattern that matches nothing",
                .arguments = {"COMPRESS", "*.txt", "*.fsh"},
                .before = {{"b.txt", kHello}, {"a.txt", kHello}, {"c.bin", kHello}},
                .after = {{"a.txt", kHelloStream}, {"b.txt", kHelloStream}, {"c.bin", kHello}},
                .only_listed_files = true,
                .output = "Compressing a.txt\nCompressing b.txt\n",
                .messages = {"quorvel: warning: *.fsh: no such file, skipped"}});
}

// A file that cannot be read, found by a thread reading ahead, stops the run
// at its turn: the files before it are compressed, those after it untouched.
TEST(CompressInPlace, UnreadableFileInTheMiddleAtAnyThreadCount) {
  // 16 is more than the five files listed, so the unreadable one may be reached while earlier
  // files are still being worked on; the expected result is the same for each count.
  for (const char* threads : {"1", "2", "16"}) {
    e2e::Case c{.title = std::string("QUORVEL_THREADS=") + threads,
                .arguments = {"COMPRESS", "a.txt", "b.fsh", "secret.bin", "c.txt", "d.fsh"},
                .before = {{"a.txt", kHello}, {"b.fsh", "SH"}, {"secret.bin", kHello},
                           {"c.txt", kHello}, {"d.fsh", "SH"}},
                .status = 5,
                .after = {{"a.txt", kHelloStream}, {"b.fsh", kShapeStream},
                          {"secret.bin", kHello}, {"c.txt", kHello}, {"d.fsh", "SH"}},
                .output = "Compressing a.txt\nCompressing b.fsh\nRuntime error   5 at 00010001\r\n",
                .unprivileged = true,
                .unreadable = {"secret.bin"},
                .environment = {std::string("QUORVEL_THREADS=") + threads},
                .messages = {e2e::FailedFileLine("secret.bin", 5)}};
    e2e::RunCase(c);
  }
}

}  // namespace
