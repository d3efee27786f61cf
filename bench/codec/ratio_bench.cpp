// ratio-bench FOLDER [--runs=N] [--no-peer] [--peer-cache=DIR]: the sizes "--best" gives beside
// the rules' encoder and the npm package qfs-compression 0.2.3, on the
// generated corpus (make-corpus) and a set of generated texture files.
//
// For each file it prints the input's length, the stream lengths of the
// rules, of --best and of the peer, --best over the peer, and --best's
// speed (MB/s, 10^6 bytes a second, over the fastest of N passes, default
// 3); then the totals, the worst file against the peer, the peer's own
// speed, --best on all files at once on 1 and on every core, and the
// working memory of one --best call on the longest input a stream holds.
// Every --best stream must decode to its file, or the bench fails.
//
// The peer runs under node, each file written out for it in
// FOLDER/ratio-bench and removed at the end. Its package is installed with
// npm once, into a cache in the build tree (peer-cache beside this program;
// --peer-cache=DIR names another), and taken from there by every later run.
// --no-peer leaves it out, for machines without node.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/corpus.h"
#include "bench/support/textures.h"
#include "codec/best_encoder.h"
#include "codec/decoder.h"
#include "codec/encoder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorvel::bench::CorpusFile;

struct PeerResult {
  size_t size = 0;
  double milliseconds = 0;
};

size_t Rules(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> out(quorvel::MaxCompressedLength(input.size()));
  return static_cast<size_t>(quorvel::CompressBuffer(input.data(), out.data(), static_cast<int32_t>(input.size())));
}

std::vector<uint8_t> Best(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> out(quorvel::MaxCompressedLength(input.size()));
  out.resize(static_cast<size_t>(
      quorvel::CompressBufferBest(input.data(), out.data(), static_cast<int32_t>(input.size()))));
  return out;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The working memory of one call on the longest input: the peak before it,
// with the input and the output area already touched, and after it.
double WorkingMemoryMiB() {
  std::vector<uint8_t> input = quorvel::bench::MakeTrueColourShapes(quorvel::kMaxCompressLength, 5);
  input.resize(quorvel::kMaxCompressLength);
  std::vector<uint8_t> out(quorvel::MaxCompressedLength(input.size()), 1);
  const double before = PeakMiB();
  quorvel::CompressBufferBest(input.data(), out.data(), static_cast<int32_t>(input.size()));
  return PeakMiB() - before;
}

bool Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

constexpr const char* kPeerScript = R"(const { compress } = require("qfs-compression");
const fs = require("fs");
for (const file of process.argv.slice(2)) {
  const input = fs.readFileSync(file);
  let fastest = Infinity;
  let size = 0;
  for (let run = 0; run < 2; run++) {
    const start = process.hrtime.bigint();
    size = compress(input).length;
    fastest = Math.min(fastest, Number(process.hrtime.bigint() - start) / 1e6);
  }
  console.log(`${file.split("/").pop()} ${size} ${fastest}`);
}
)";

// The peer's stream length and time for each file, by name; empty when it
// could not run.
constexpr const char* kPeerPackage = "qfs-compression@0.2.3";

// The cache folder holding the peer's package, installed there first when
// it is missing: into a folder of its own, moved into place whole, so a run
// that stops half way or one beside it never leaves a cache half filled.
bool EnsurePeerInstalled(const fs::path& cache) {
  if (fs::exists(cache / "node_modules" / "qfs-compression" / "package.json")) return true;
  std::error_code error;
  const fs::path staging = cache.string() + ".installing-" + std::to_string(getpid());
  fs::remove_all(staging, error);
  fs::create_directories(staging, error);
  const std::string install = "cd '" + staging.string() + "' && npm install --no-audit --no-fund --no-save " +
                              kPeerPackage + " >/dev/null";
  const bool installed = std::system(install.c_str()) == 0;
  if (installed) {
    fs::create_directories(cache.parent_path(), error);
    fs::rename(staging, cache, error);  // a run beside this one may have been first
  }
  fs::remove_all(staging, error);
  return installed && fs::exists(cache / "node_modules" / "qfs-compression" / "package.json");
}

std::map<std::string, PeerResult> RunPeer(const fs::path& folder, const fs::path& cache,
                                          const std::vector<CorpusFile>& files) {
  std::map<std::string, PeerResult> results;
  if (!EnsurePeerInstalled(cache)) return results;
  // Beside the package, so that node finds it.
  std::ofstream(cache / "peer.js") << kPeerScript;
  std::string command = "node '" + (cache / "peer.js").string() + "'";
  for (const CorpusFile& file : files) {
    const fs::path path = folder / "files" / file.name;
    if (!Write(path, file.bytes)) return results;
    command += " '" + path.string() + "'";
  }
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return results;
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (pclose(pipe) != 0) return {};
  std::istringstream lines(output);
  std::string name;
  PeerResult result;
  while (lines >> name >> result.size >> result.milliseconds) results[name] = result;
  return results;
}

// --best on every file, `threads` files at a time; MB/s of all input.
double AllFilesAtOnce(const std::vector<CorpusFile>& files, unsigned threads) {
  std::atomic<size_t> next{0};
  size_t bytes = 0;
  for (const CorpusFile& file : files) bytes += file.bytes.size();
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < files.size();) Best(files[i].bytes);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return static_cast<double>(bytes) / Seconds(start) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ratio-bench FOLDER [--runs=N] [--no-peer] [--peer-cache=DIR]\n");
    return 2;
  }
  int runs = 3;
  bool peer = true;
  fs::path cache = fs::path(argv[0]).parent_path() / "peer-cache";
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(option.c_str() + 7));
    } else if (option == "--no-peer") {
      peer = false;
    } else if (option.rfind("--peer-cache=", 0) == 0) {
      cache = option.substr(13);
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  const double memory = WorkingMemoryMiB();

  std::vector<CorpusFile> files = quorvel::bench::MakeCorpus(1);
  for (CorpusFile& texture : quorvel::bench::MakeTextures(1)) files.push_back(std::move(texture));

  const fs::path folder = fs::path(argv[1]) / "ratio-bench";
  std::map<std::string, PeerResult> peers;
  if (peer) {
    std::error_code error;
    fs::create_directories(folder / "files", error);
    peers = RunPeer(folder, fs::absolute(cache, error), files);
    fs::remove_all(folder / "files", error);
    if (peers.size() != files.size()) {
      std::fprintf(stderr, "qfs-compression did not run (node and npm needed; --no-peer leaves it out)\n");
      return 1;
    }
  }

  std::printf("%-20s %10s %10s %10s %10s %7s %8s\n", "file", "bytes", "rules", "best", "peer", "b/peer",
              "best MB/s");
  size_t total_input = 0, total_rules = 0, total_best = 0, total_peer = 0;
  double best_seconds = 0, peer_seconds = 0, worst = 0;
  int larger = 0;
  std::string worst_name;
  for (const CorpusFile& file : files) {
    double fastest = 1e30;
    std::vector<uint8_t> stream;
    for (int run = 0; run < runs; ++run) {
      const Clock::time_point start = Clock::now();
      stream = Best(file.bytes);
      fastest = std::min(fastest, Seconds(start));
    }
    std::vector<uint8_t> decoded;
    size_t used = 0;
    if (quorvel::DecodeStream(stream, decoded, &used) != quorvel::DecodeStatus::kOk || used != stream.size() ||
        decoded != file.bytes) {
      std::fprintf(stderr, "%s: the --best stream does not decode to the file\n", file.name.c_str());
      return 1;
    }
    const size_t rules = Rules(file.bytes);
    const PeerResult other = peer ? peers[file.name] : PeerResult{};
    const double ratio = other.size ? static_cast<double>(stream.size()) / static_cast<double>(other.size) : 0;
    if (ratio > worst) worst = ratio, worst_name = file.name;
    if (other.size && stream.size() > other.size) ++larger;
    std::printf("%-20s %10zu %10zu %10zu %10zu %7.3f %8.1f\n", file.name.c_str(), file.bytes.size(), rules,
                stream.size(), other.size, ratio, static_cast<double>(file.bytes.size()) / fastest / 1e6);
    total_input += file.bytes.size();
    total_rules += rules;
    total_best += stream.size();
    total_peer += other.size;
    best_seconds += fastest;
    peer_seconds += other.milliseconds / 1000;
  }
  std::printf("%-20s %10zu %10zu %10zu %10zu %7.3f %8.1f\n", "total", total_input, total_rules, total_best,
              total_peer, total_peer ? static_cast<double>(total_best) / static_cast<double>(total_peer) : 0.0,
              static_cast<double>(total_input) / best_seconds / 1e6);
  if (peer) {
    std::printf("worst file against the peer: %s %.3f; files larger than the peer's: %d\n", worst_name.c_str(),
                worst, larger);
    std::printf("peer speed: %.1f MB/s\n", static_cast<double>(total_input) / peer_seconds / 1e6);
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const double one = AllFilesAtOnce(files, 1);
  const double all = AllFilesAtOnce(files, cores);
  std::printf("all files, --best: 1 thread %.1f MB/s, %u threads %.1f MB/s (%.2fx)\n", one, cores, all, all / one);
  std::printf("working memory of one --best call on %d bytes: %.1f MiB\n", quorvel::kMaxCompressLength, memory);
  return 0;
}
