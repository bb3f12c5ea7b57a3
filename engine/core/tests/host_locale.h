#pragma once
// Sets the process's C locale for the life of a test, as a host application does with
// setlocale(LC_ALL, ""), and puts the previous one back afterwards.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace vrenna::core::testing {

class HostLocale {
 public:
  explicit HostLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~HostLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  HostLocale(const HostLocale&) = delete;
  HostLocale& operator=(const HostLocale&) = delete;

  bool active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

// Turkish: the lower case of 'I' is the dotless i and the decimal separator is a comma, so
// <cctype> case folds and strtof differ from the ASCII and C-locale results there.
#define VRENNA_UNDER_TURKISH_LOCALE(scope)                 \
  ::vrenna::core::testing::HostLocale scope("tr_TR.UTF-8"); \
  ASSERT_TRUE(scope.active()) << "the tr_TR.UTF-8 locale is not generated (scripts/setup generates it)"

}  // namespace vrenna::core::testing
