// quorvel-bench FILE...: compresses each file in memory several times with
// CompressBuffer, then decodes the streams several times with DecodeStream,
// and prints the ratio and both speeds (megabytes of the file, 10^6 bytes,
// per second, for encoding and decoding alike, each over its fastest pass,
// as lz4's own benchmark reports its fastest pass); the last line gives the total
// speeds: the bytes of all files over the time one pass over all of them
// takes. A file longer than a stream can describe is compressed in
// chunks of the longest length a stream header carries. Every repetition
// must give the same bytes as the first, and the decoded bytes must be the
// file's, or the bench fails. It also times the check COMPRESS makes of
// each stream before the stream replaces the file (StreamDecodesTo: decoded
// piece by piece and compared in place), and the last line gives the cost:
// the encoding with the check against the encoding without it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each file is compressed at least this often and for at least this long.
constexpr int kMinRepetitions = 5;
constexpr double kMinSeconds = 0.5;

struct Measurement {
  size_t input_bytes = 0;   // per repetition
  size_t stream_bytes = 0;  // per repetition
  int repetitions = 0;
  double seconds = 0;  // of the fastest pass
  bool identical = true;
  int decode_repetitions = 0;
  double decode_seconds = 0;  // of the fastest pass
  bool decoded = true;  // every stream decoded to the file's bytes
  double check_seconds = 0;  // of the fastest pass of the check
};

bool ReadWhole(const char* path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// One repetition: every chunk compressed once. Returns the total stream size;
// `sizes`, when given, receives each chunk's stream size.
size_t CompressChunks(const std::vector<uint8_t>& input, std::vector<uint8_t>& streams,
                      std::vector<size_t>* sizes = nullptr) {
  const size_t chunk = static_cast<size_t>(quorvel::kMaxCompressLength);
  size_t written = 0;
  for (size_t at = 0; at < input.size() || (input.empty() && at == 0); at += chunk) {
    const size_t length = std::min(chunk, input.size() - at);
    const int32_t size = quorvel::CompressBuffer(input.data() + at, streams.data() + written,
                                                 static_cast<int32_t>(length));
    written += static_cast<size_t>(size);
    if (sizes) sizes->push_back(static_cast<size_t>(size));
    if (input.empty()) break;
  }
  return written;
}

// One repetition: every chunk's stream decoded once, each into its own
// buffer (reused from one repetition to the next, as a caller decoding many
// streams would). Returns false when a stream is refused.
bool DecodeChunks(const std::vector<uint8_t>& streams, const std::vector<size_t>& sizes,
                  std::vector<std::vector<uint8_t>>& outputs) {
  size_t at = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::span<const uint8_t> stream(streams.data() + at, sizes[i]);
    if (quorvel::DecodeStream(stream, outputs[i]) != quorvel::DecodeStatus::kOk) return false;
    at += sizes[i];
  }
  return true;
}

Measurement Measure(const std::vector<uint8_t>& input) {
  const size_t chunk = static_cast<size_t>(quorvel::kMaxCompressLength);
  const size_t chunks = std::max<size_t>(1, (input.size() + chunk - 1) / chunk);
  std::vector<uint8_t> streams(quorvel::MaxCompressedLength(input.size()) + chunks * 8);
  std::vector<uint8_t> first;

  Measurement m;
  m.input_bytes = input.size();
  const auto start = Clock::now();
  while (m.repetitions < kMinRepetitions ||
         std::chrono::duration<double>(Clock::now() - start).count() < kMinSeconds) {
    const auto pass_start = Clock::now();
    m.stream_bytes = CompressChunks(input, streams);
    const double pass = std::chrono::duration<double>(Clock::now() - pass_start).count();
    if (m.repetitions == 0 || pass < m.seconds) m.seconds = pass;
    ++m.repetitions;
    // Every pass must give the bytes of the first; checked off the clock.
    if (first.empty()) {
      first.assign(streams.begin(), streams.begin() + static_cast<std::ptrdiff_t>(m.stream_bytes));
    } else if (m.stream_bytes != first.size() ||
               std::memcmp(first.data(), streams.data(), m.stream_bytes) != 0) {
      m.identical = false;
    }
  }

  // The streams of one more repetition, decoded: first once unclocked, to
  // check that they give the file back, then on the clock.
  std::vector<size_t> sizes;
  CompressChunks(input, streams, &sizes);
  std::vector<std::vector<uint8_t>> outputs(sizes.size());
  m.decoded = DecodeChunks(streams, sizes, outputs);
  size_t at = 0;
  for (const auto& output : outputs) {
    m.decoded = m.decoded && output.size() <= input.size() - at &&
                std::equal(output.begin(), output.end(), input.begin() + static_cast<std::ptrdiff_t>(at));
    at += output.size();
  }
  m.decoded = m.decoded && at == input.size();
  // Each pass is timed on its own and the fastest one counts, as for the
  // encoding above and as lz4's own benchmark reports its fastest pass: a
  // pass slowed by the machine's other work says nothing about the codec.
  const auto decode_start = Clock::now();
  while (m.decode_repetitions < kMinRepetitions ||
         std::chrono::duration<double>(Clock::now() - decode_start).count() < kMinSeconds) {
    const auto pass_start = Clock::now();
    m.decoded = DecodeChunks(streams, sizes, outputs) && m.decoded;
    const double pass = std::chrono::duration<double>(Clock::now() - pass_start).count();
    if (m.decode_repetitions == 0 || pass < m.decode_seconds) m.decode_seconds = pass;
    ++m.decode_repetitions;
  }
  // The check, as COMPRESS makes it of each stream.
  for (int pass_count = 0; pass_count < kMinRepetitions; ++pass_count) {
    const auto pass_start = Clock::now();
    size_t stream_at = 0;
    size_t input_at = 0;
    for (const size_t size : sizes) {
      const size_t length = std::min(chunk, input.size() - input_at);
      m.decoded = quorvel::StreamDecodesTo({streams.data() + stream_at, size}, {input.data() + input_at, length}) &&
                  m.decoded;
      stream_at += size;
      input_at += length;
    }
    const double pass = std::chrono::duration<double>(Clock::now() - pass_start).count();
    if (pass_count == 0 || pass < m.check_seconds) m.check_seconds = pass;
  }
  return m;
}

double MegabytesPerSecond(double bytes, double seconds) {
  return seconds > 0 ? bytes / 1e6 / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quorvel-bench FILE...\n");
    return 1;
  }
  double total_bytes = 0;
  double total_seconds = 0;
  double total_decode_seconds = 0;
  double total_check_seconds = 0;
  bool all_identical = true;
  bool all_decoded = true;
  for (int i = 1; i < argc; ++i) {
    std::vector<uint8_t> input;
    if (!ReadWhole(argv[i], input)) {
      std::fprintf(stderr, "quorvel-bench: cannot read %s\n", argv[i]);
      return 1;
    }
    const Measurement m = Measure(input);
    // The total weighs every file once: the time one pass over all files takes.
    total_bytes += static_cast<double>(m.input_bytes);
    total_seconds += m.seconds;
    total_decode_seconds += m.decode_seconds;
    total_check_seconds += m.check_seconds;
    all_identical = all_identical && m.identical;
    all_decoded = all_decoded && m.decoded;
    const double ratio =
        m.input_bytes ? 100.0 * static_cast<double>(m.stream_bytes) / static_cast<double>(m.input_bytes) : 0;
    std::printf("%-40s %11zu -> %11zu (%6.2f%%) %8.1f MB/s  x%-4d decode %8.1f MB/s  x%d%s%s\n",
                argv[i], m.input_bytes, m.stream_bytes, ratio, MegabytesPerSecond(static_cast<double>(m.input_bytes), m.seconds),
                m.repetitions, MegabytesPerSecond(static_cast<double>(m.input_bytes), m.decode_seconds),
                m.decode_repetitions, m.identical ? "" : "  OUTPUT DIFFERS BETWEEN RUNS",
                m.decoded ? "" : "  DECODED BYTES DIFFER");
  }
  std::printf("total %.1f MB/s, decode %.1f MB/s\n", MegabytesPerSecond(total_bytes, total_seconds),
              MegabytesPerSecond(total_bytes, total_decode_seconds));
  std::printf("check %.1f MB/s: encoding with the check / without it %.4f\n",
              MegabytesPerSecond(total_bytes, total_check_seconds),
              (total_seconds + total_check_seconds) / total_seconds);
  return all_identical && all_decoded ? 0 : 2;
}
