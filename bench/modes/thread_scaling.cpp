// thread-scaling: how the whole program speeds up with its worker threads.
//
//   thread-scaling FOLDER [--program=PATH] [--runs=N] [--best] [--only=LETTERS]
//
// Runs the program (by default the quorvel beside this benchmark's folder)
// as a child process with QUORVEL_THREADS at 1, 2, 4, 8 and the core count,
// N runs each (default 5, taken in turn round the thread counts), on fresh
// copies of its files in FOLDER, made durable before each run (created when
// missing; about 200 MB at the peak, removed at the end):
//  (a) COMPRESS of the benchmark corpus cut into 256 KiB files, like a
//      folder of textures;
//  (b) COMPRESS of the corpus as make-corpus writes it (six files of 2 to
//      8 MB: the largest file bounds the speed-up);
//  (c) an update of an archive that replaces 40 compressed shapes;
//  (d) DECOMPRESS of the streams of (a)'s files;
//  (e) COMPRESS of 48 files of mixed kinds from 1 KB to 8 MB in name order
//      (about 61 MB): three small ones, then a large one, over and over, the
//      large ones growing from 1 to 8 MB along the order, so a pool that
//      prepares in list order starts the largest late and ends waiting for
//      them alone. Its peak memory is shown beside the default budget;
//  (f) DECOMPRESS of the streams of (e)'s files.
// With --best, all but (d) run with "--best" in front of their arguments.
// With --only, just the workloads of those letters run ("--only=e").
// The program is started in the folder of its files. Each line gives the
// median seconds, MB/s (10^6 bytes a second of the input; of the output for
// DECOMPRESS), the speed-up over one thread measured in the same run, and
// the child's peak resident memory. Below the figures, the disk's floor:
// the results written as new files and synced on 8 threads, the folder
// synced, in the same folder, and one thread's time over it, which no run
// on that disk can beat. One thread's results must differ from
// the files laid out for it, and the results of every thread count are
// compared with those of one thread. Linux only; built natively.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_files.h"
#include "bench/support/child_run.h"
#include "bench/support/corpus.h"
#include "bench/support/program_run.h"
#include "codec/encoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

bool WriteAll(int fd, const void* data, size_t count) {
  const auto* bytes = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t put = write(fd, bytes, count);
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

// Written and synced; false when any step fails.
bool WriteDurably(const fs::path& path, const Bytes& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  return close(fd) == 0 && written;
}

// Written and made durable, so that the run does not share the disk with
// the writing back of its own input (a user's files are on the disk long
// before they are worked on).
void WriteBytes(const fs::path& path, const Bytes& bytes) {
  if (!WriteDurably(path, bytes)) {
    std::fprintf(stderr, "thread-scaling: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One way of running the program: files laid out fresh before each run, the
// arguments, and the files whose content is the result.
struct Workload {
  std::string title;
  std::vector<std::pair<std::string, Bytes>> files;  // name in the run folder, content
  std::vector<std::string> arguments;
  std::vector<std::string> results;  // names compared across thread counts
  uint64_t input_bytes = 0;          // what MB/s counts
  std::string note;                  // shown under the figures
};

uint64_t Fnv(uint64_t hash, const Bytes& bytes) {
  for (const uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// One hash over the contents of a workload's result files.
template <typename ContentOf>
uint64_t ResultHash(const Workload& work, ContentOf content_of) {
  uint64_t hash = 14695981039346656037ull;
  for (const std::string& name : work.results) hash = Fnv(hash, content_of(name));
  return hash;
}

struct Measured {
  double seconds = 0;
  long peak_kib = 0;
  uint64_t result_hash = 0;
  int status = 0;
};

bool ReadAll(int fd, void* data, size_t count) {
  auto* bytes = static_cast<char*>(data);
  while (count > 0) {
    const ssize_t got = read(fd, bytes, count);
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

// Starts the program for us from a process forked before the corpus is
// made: a child's peak resident memory then counts the program alone, not
// the pages of the process it was forked from.
class Launcher {
 public:
  using Outcome = bench::ChildOutcome;

  Launcher() {
    int requests[2], replies[2];
    if (pipe(requests) != 0 || pipe(replies) != 0) {
      std::perror("thread-scaling: pipe");
      std::exit(1);
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(requests[1]);
      close(replies[0]);
      Serve(requests[0], replies[1]);
      _exit(0);
    }
    close(requests[0]);
    close(replies[1]);
    to_ = requests[1];
    from_ = replies[0];
  }
  ~Launcher() {
    close(to_);
    close(from_);
    waitpid(pid_, nullptr, 0);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Runs `argv` in `folder`, where its relative names are found whichever
  // folder the program takes them from.
  Outcome Run(const fs::path& folder, const std::vector<std::string>& argv, int threads) {
    std::vector<std::string> strings = {folder.string()};
    strings.insert(strings.end(), argv.begin(), argv.end());
    const int32_t header[2] = {threads, static_cast<int32_t>(strings.size())};
    bool sent = WriteAll(to_, header, sizeof header);
    for (const std::string& text : strings) {
      const int32_t length = static_cast<int32_t>(text.size());
      sent = sent && WriteAll(to_, &length, sizeof length) && WriteAll(to_, text.data(), text.size());
    }
    Outcome outcome;
    if (!sent || !ReadAll(from_, &outcome, sizeof outcome)) {
      std::fprintf(stderr, "thread-scaling: the launcher is gone\n");
      std::exit(1);
    }
    return outcome;
  }

 private:
  static void Serve(int requests, int replies) {
    int32_t header[2];
    while (ReadAll(requests, header, sizeof header)) {
      std::vector<std::string> strings(static_cast<size_t>(header[1]));
      for (std::string& text : strings) {
        int32_t length = 0;
        if (!ReadAll(requests, &length, sizeof length)) return;
        text.resize(static_cast<size_t>(length));
        if (!ReadAll(requests, text.data(), text.size())) return;
      }
      // The first string is the folder to start in, the rest the command.
      const std::vector<std::string> command(strings.begin() + 1, strings.end());
      const Outcome outcome =
          bench::RunChild(strings[0], command, {{"QUORVEL_THREADS", std::to_string(header[0])}});
      if (!WriteAll(replies, &outcome, sizeof outcome)) return;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// Runs the program once in `folder` with QUORVEL_THREADS=threads, on fresh
// copies of the workload's files.
Measured RunOnce(Launcher& launcher, const Workload& work, const fs::path& folder,
                 const fs::path& program, int threads) {
  for (const auto& [name, bytes] : work.files) WriteBytes(folder / name, bytes);
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), work.arguments.begin(), work.arguments.end());
  const Launcher::Outcome outcome = launcher.Run(folder, argv, threads);
  Measured measured;
  measured.seconds = outcome.seconds;
  measured.peak_kib = outcome.peak_kib;
  measured.status = outcome.status;
  measured.result_hash = ResultHash(work, [&](const std::string& name) {
    return ReadBytes(folder / name);
  });
  return measured;
}

// The least time any run could take to leave its results durable: the
// result files' bytes written as new files in `folder` by `threads`
// threads, each file synced, then the folder, the median of `runs`. No
// program can end sooner than its writes reach the disk, so one thread's
// time over this bounds the speed-up on the disk of `folder`.
double DurableWriteSeconds(const std::vector<Bytes>& results, const fs::path& folder, int threads,
                           int runs) {
  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto start = Clock::now();
    std::vector<std::thread> writers;
    std::vector<char> written(static_cast<size_t>(threads), 1);
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&, t] {
        for (size_t i = static_cast<size_t>(t); i < results.size(); i += static_cast<size_t>(threads)) {
          std::string name = "r";
          name += std::to_string(i);
          if (!WriteDurably(folder / name, results[i])) written[static_cast<size_t>(t)] = 0;
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) written.push_back(0);
    if (dir >= 0) close(dir);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (std::find(written.begin(), written.end(), 0) != written.end()) {
      std::fprintf(stderr, "thread-scaling: cannot write in %s\n", folder.c_str());
      std::exit(1);
    }
  }
  fs::remove_all(folder);
  return bench::Median(seconds);
}

// The runs go round the thread counts in turn, so that a noisy spell of the
// machine falls on every count alike; each count shows its median time.
void Measure(Launcher& launcher, const Workload& work, const fs::path& folder,
             const fs::path& program, const std::vector<int>& counts, int runs) {
  std::printf("\n%s\n  %zu files, %.1f MB of data, median of %d interleaved runs\n", work.title.c_str(),
              work.files.size(), static_cast<double>(work.input_bytes) / 1e6, runs);
  // A run that finds none of its files does nothing and is quick: the
  // results must differ from the files laid out before the run.
  const uint64_t before_hash = ResultHash(work, [&](const std::string& name) {
    for (const auto& [file, bytes] : work.files) {
      if (file == name) return bytes;
    }
    return Bytes();
  });
  std::vector<std::vector<double>> seconds(counts.size());
  std::vector<long> peak_kib(counts.size(), 0);
  std::vector<uint64_t> hashes;
  for (int run = 0; run < runs; ++run) {
    for (size_t c = 0; c < counts.size(); ++c) {
      const Measured measured = RunOnce(launcher, work, folder, program, counts[c]);
      if (measured.status != 0) {
        std::fprintf(stderr, "thread-scaling: the program ended with status %d\n", measured.status);
        std::exit(1);
      }
      seconds[c].push_back(measured.seconds);
      peak_kib[c] = std::max(peak_kib[c], measured.peak_kib);
      hashes.push_back(measured.result_hash);
    }
  }
  if (hashes.front() == before_hash) {
    std::fprintf(stderr, "thread-scaling: the program left its result files as they were\n");
    std::exit(1);
  }
  const bool all_equal = std::all_of(hashes.begin(), hashes.end(),
                                     [&](uint64_t hash) { return hash == hashes.front(); });
  std::printf("  threads   seconds      MB/s  speed-up  peak memory\n");
  const double serial_seconds = bench::Median(seconds.front());
  for (size_t c = 0; c < counts.size(); ++c) {
    const double at = bench::Median(seconds[c]);
    std::printf("  %7d  %8.3f  %8.1f  %7.2fx  %7.1f MiB\n", counts[c], at,
                static_cast<double>(work.input_bytes) / 1e6 / at, serial_seconds / at,
                static_cast<double>(peak_kib[c]) / 1024.0);
  }
  // The results as the last run left them, written again as a bound.
  std::vector<Bytes> results;
  for (const std::string& name : work.results) results.push_back(ReadBytes(folder / name));
  const double floor = DurableWriteSeconds(results, folder / "floor", 8, runs);
  std::printf("  the disk's floor: the results written and synced on 8 threads in %.3f s,\n"
              "  so no run on this disk is faster than %.2fx one thread\n",
              floor, serial_seconds / floor);
  if (!work.note.empty()) std::printf("  %s\n", work.note.c_str());
  std::printf("  results at every thread count equal to one thread's: %s\n", all_equal ? "yes" : "NO");
  if (!all_equal) std::exit(1);
}

// ---- the workloads ------------------------------------------------------------

Workload CompressCut(const std::vector<quorvel::bench::CorpusFile>& corpus, size_t piece) {
  Workload work;
  work.title = "(a) COMPRESS of the corpus cut into ";
  work.title += std::to_string(piece / 1024);
  work.title += " KiB files";
  work.arguments.push_back("COMPRESS");
  for (const auto& file : corpus) {
    for (size_t at = 0, n = 0; at < file.bytes.size(); at += piece, ++n) {
      const size_t end = std::min(file.bytes.size(), at + piece);
      std::string name = file.name;
      std::string number = "-";
      number += std::to_string(n);
      name.insert(name.rfind('.'), number);
      work.files.push_back({name, Bytes(file.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                        file.bytes.begin() + static_cast<std::ptrdiff_t>(end))});
      work.arguments.push_back(name);
      work.results.push_back(name);
      work.input_bytes += end - at;
    }
  }
  return work;
}

Workload CompressWhole(const std::vector<quorvel::bench::CorpusFile>& corpus) {
  Workload work;
  work.title = "(b) COMPRESS of the corpus as make-corpus writes it";
  work.arguments.push_back("COMPRESS");
  for (const auto& file : corpus) {
    work.files.push_back({file.name, file.bytes});
    work.arguments.push_back(file.name);
    work.results.push_back(file.name);
    work.input_bytes += file.bytes.size();
  }
  return work;
}

Bytes StreamOf(const Bytes& data);

// The streams of `plain`'s files, decoded in place; MB/s counts the bytes
// they decode to.
Workload DecompressStreamsOf(const Workload& plain, const std::string& title) {
  Workload work;
  work.title = title;
  work.arguments.push_back("DECOMPRESS");
  for (const auto& [name, bytes] : plain.files) {
    work.files.push_back({name, StreamOf(bytes)});
    work.arguments.push_back(name);
    work.results.push_back(name);
    work.input_bytes += bytes.size();
  }
  return work;
}

// 48 files in groups of four: 1 KB, 10 KB and 100 KB, then a large one that
// grows from 1 MB in the first group to 8.4 MB in the last; shapes, text,
// program-like data and true-colour shapes from group to group.
Workload CompressMixed() {
  constexpr int kFiles = 48;
  Workload work;
  work.title = "(e) COMPRESS of 48 mixed files, 1 KB to 8 MB, the largest late in name order";
  work.arguments.push_back("COMPRESS");
  for (int i = 0; i < kFiles; ++i) {
    const size_t size =
        i % 4 == 3 ? static_cast<size_t>(1e6 + 7.4e6 * i / (kFiles - 1))
                   : static_cast<size_t>(1024.0 * std::pow(1000.0, (i % 4) / 3.0));
    const uint64_t seed = 2000 + static_cast<uint64_t>(i);
    Bytes bytes;
    switch (i / 4 % 4) {
      case 0: bytes = quorvel::bench::MakePalettisedShapes(size, seed); break;
      case 1: bytes = quorvel::bench::MakeText(size, seed); break;
      case 2: bytes = quorvel::bench::MakeTrueColourShapes(size, seed); break;
      default: bytes = quorvel::bench::MakeBinary(size, seed); break;
    }
    char name[16];
    std::snprintf(name, sizeof name, "m%02d.dat", i);
    work.input_bytes += bytes.size();
    work.files.push_back({name, std::move(bytes)});
    work.arguments.push_back(name);
    work.results.push_back(name);
  }
  work.note = "the pool's default budget: 64 MiB of files read ahead, their streams on top";
  return work;
}

void PutBig32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

Bytes StreamOf(const Bytes& data) {
  Bytes stream(quorvel::MaxCompressedLength(data.size()));
  stream.resize(static_cast<size_t>(
      quorvel::CompressBuffer(data.data(), stream.data(), static_cast<int32_t>(data.size()))));
  return stream;
}

// A BIGF archive of 40 compressed shapes (small old versions) and 40 new
// shape files of 200 KB to 1.2 MB, palettised and true-colour in turn, that
// replace them.
Workload UpdateShapes() {
  constexpr int kShapes = 40;
  Workload work;
  work.title = "(c) update replacing 40 compressed shapes";
  std::vector<std::pair<std::string, Bytes>> entries;
  work.arguments.push_back("t.viv");
  for (int i = 0; i < kShapes; ++i) {
    std::string name = "shape";
    name += std::to_string(i);
    name += ".fsh";
    const uint64_t seed = 1000 + static_cast<uint64_t>(i);
    entries.push_back({name, StreamOf(quorvel::bench::MakePalettisedShapes(4000, seed))});
    const size_t size = 200000 + static_cast<size_t>(i % 6) * 200000;
    Bytes shape = i % 2 == 0 ? quorvel::bench::MakePalettisedShapes(size, seed + 500)
                             : quorvel::bench::MakeTrueColourShapes(size, seed + 500);
    work.input_bytes += shape.size();
    work.files.push_back({name, std::move(shape)});
    work.arguments.push_back(name);
  }
  // Header, records (offset, size, name and its zero), data.
  uint32_t dir_end = 16;
  for (const auto& [name, data] : entries) dir_end += 8 + static_cast<uint32_t>(name.size()) + 1;
  Bytes archive = {'B', 'I', 'G', 'F'};
  uint32_t total = dir_end;
  for (const auto& entry : entries) total += static_cast<uint32_t>(entry.second.size());
  PutBig32(archive, total);
  PutBig32(archive, kShapes);
  PutBig32(archive, dir_end);
  uint32_t offset = dir_end;
  for (const auto& [name, data] : entries) {
    PutBig32(archive, offset);
    PutBig32(archive, static_cast<uint32_t>(data.size()));
    archive.insert(archive.end(), name.begin(), name.end());
    archive.push_back(0);
    offset += static_cast<uint32_t>(data.size());
  }
  for (const auto& entry : entries) archive.insert(archive.end(), entry.second.begin(), entry.second.end());
  work.files.push_back({"t.viv", archive});
  work.results.push_back("t.viv");
  return work;
}

}  // namespace

int main(int argc, char** argv) {
  Launcher launcher;  // first, while this process is small
  int runs = 5;
  bool best = false;
  std::string only = "abcdef";
  const auto run = bench::ReadProgramRun(
      argc, argv, "thread-scaling", "thread-scaling FOLDER [--program=PATH] [--runs=N] [--best] [--only=LETTERS]",
      [&](const std::string& argument) {
        if (argument == "--best") return best = true;
        if (argument.rfind("--only=", 0) != 0) return bench::TakeNumber(argument, "--runs=", 1, runs);
        only = argument.substr(7);
        return true;
      });
  if (!run) return 1;
  const fs::path& program = run->program;
  const fs::path& folder = run->folder;

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts = {1, 2, 4, 8, cores};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  std::printf("thread-scaling: %s, %d cores\n", program.c_str(), cores);

  const std::vector<quorvel::bench::CorpusFile> corpus = quorvel::bench::MakeCorpus(1);
  const Workload cut = CompressCut(corpus, 256 * 1024);
  const Workload mixed = CompressMixed();
  Workload workloads[] = {cut,
                          CompressWhole(corpus),
                          UpdateShapes(),
                          DecompressStreamsOf(cut, "(d) DECOMPRESS of the streams of (a)'s files"),
                          mixed,
                          DecompressStreamsOf(mixed, "(f) DECOMPRESS of the streams of (e)'s files")};
  if (best) {
    for (Workload& work : workloads) {
      if (work.arguments.front() == "DECOMPRESS") continue;
      work.arguments.insert(work.arguments.begin(), "--best");
      work.title += ", --best";
    }
  }
  for (const Workload& work : workloads) {
    // Each title starts "(x) ".
    if (only.find(work.title[1]) == std::string::npos) continue;
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    Measure(launcher, work, folder, program, counts, runs);
  }
  fs::remove_all(folder);
  return 0;
}
