// For tests: pictures compared with the golden PNGs in tests/fixtures/preview.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/bytes.h"

inline std::filesystem::path preview_fixture(const std::string& name) {
  return std::filesystem::path(KIV_SOURCE_DIR) / "tests/fixtures/preview" / name;
}

inline std::string read_preview_fixture(const std::string& name) {
  std::ifstream in(preview_fixture(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Byte equality with the golden NAME. With KIV_UPDATE_GOLDEN=1 in the environment the
// golden is written instead (look at it before committing it).
inline ::testing::AssertionResult matches_golden(const Bytes& png, const std::string& name) {
  const char* update = std::getenv("KIV_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(preview_fixture(name), std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                  static_cast<std::streamsize>(png.size()));
    return ::testing::AssertionSuccess();
  }
  const std::string golden = read_preview_fixture(name);
  if (golden.empty()) return ::testing::AssertionFailure() << "no golden " << name;
  if (golden == as_text(png)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "picture differs from " << name << " (" << png.size() << " bytes, golden "
                                       << golden.size() << "); KIV_UPDATE_GOLDEN=1 rewrites it";
}
