// make-corpus DIR [SEED]: writes the benchmark corpus (about 30 MB in six
// files) to DIR, which must exist. The same seed always gives the same files.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/support/corpus.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make-corpus DIR [SEED]\n");
    return 1;
  }
  const std::string folder = argv[1];
  const uint64_t seed = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
  for (const auto& file : quorvel::bench::MakeCorpus(seed)) {
    const std::string path = folder + "/" + file.name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "make-corpus: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%-14s %10zu bytes\n", file.name.c_str(), file.bytes.size());
  }
  return 0;
}
