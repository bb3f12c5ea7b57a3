#pragma once
// A fresh scratch folder per test case: CTest runs the cases of one binary in parallel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace ot::testing {

inline std::filesystem::path scratchFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto folder = std::filesystem::path(::testing::TempDir()) /
                      ("ot-media-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace ot::testing
