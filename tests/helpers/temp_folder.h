// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/file_ops.h"

namespace quorvel::test {

// Makes a new, empty folder "STEM-<random>" under the system's temporary
// folder and returns its path. Tests run as separate processes side by side,
// so the name must differ between processes too, and a folder that already
// exists is never taken over.
inline std::filesystem::path MakeUniqueTempFolder(const std::string& stem) {
  std::random_device seed;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    const uint64_t token = (static_cast<uint64_t>(seed()) << 32) ^ seed();
    std::filesystem::path path = base / (stem + "-" + std::to_string(token));
    if (std::filesystem::create_directory(path)) return path;
  }
}

class TempFolder {
 public:
  TempFolder() : path_(MakeUniqueTempFolder("quorvel-test")) {}
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to the file `name` in the folder and returns its full path.
  std::string Put(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }
  // The content of `name`; empty when it is missing.
  std::string Get(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

// A test that runs inside a fresh temporary folder, as the program runs
// inside its own; the file layer's fault hook is cleared afterwards.
class InTempFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = CurrentFolder();
    ASSERT_TRUE(ChangeFolder(folder_.path().string()));
  }
  void TearDown() override {
    SetFaultHook(nullptr, nullptr);
    ChangeFolder(home_);
  }

  TempFolder folder_;

 private:
  std::string home_;
};

}  // namespace quorvel::test
