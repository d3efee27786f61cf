// Small pieces every benchmark needs: its files written and read whole, and
// the median of its timings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Writes `bytes` as the whole file at `path`, making its folders first.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// The whole file at `path`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The middle value (the mean of the middle two for an even count); the
// values must not be empty.
double Median(std::vector<double> values);

}  // namespace bench
