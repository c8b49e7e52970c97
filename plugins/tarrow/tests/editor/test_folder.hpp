#pragma once

// A temporary folder of the running test's own: the seed and the test's name
// keep parallel runs of the same program apart.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tarrow_test {

inline std::filesystem::path per_test_folder(const std::string& prefix) {
  const auto* unit = ::testing::UnitTest::GetInstance();
  return std::filesystem::temp_directory_path() /
         (prefix + std::to_string(unit->random_seed()) + "_" + unit->current_test_info()->name());
}

}  // namespace tarrow_test
