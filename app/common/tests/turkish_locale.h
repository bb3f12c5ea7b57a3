#pragma once
// Switches the process (the C library and ICU's default) to the Turkish locale for one test, as a
// Turkish user's session does: Qt sets the C locale from it and ICU reads it from the environment. In it the C library's tolower leaves 'I' as it is, so code that folds case
// through the locale misses ".TIF". scripts/setup generates the locale: without it the test
// fails (a skip would let the check pass without running).

#include <cctype>
#include <clocale>
#include <string>

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace ot {

class TurkishLocale {
 public:
  TurkishLocale() : previous_(std::setlocale(LC_ALL, nullptr)), previousIcu_(icu::Locale::getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr)
      ADD_FAILURE() << "The tr_TR.UTF-8 locale is missing: run scripts/setup, which generates it.";
    // The fault this locale exposes must really be there, or the test proves nothing.
    EXPECT_NE(std::tolower('I'), 'i') << "the Turkish locale folds 'I' like ASCII here";
  }
  ~TurkishLocale() {
    std::setlocale(LC_ALL, previous_.c_str());
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(previousIcu_, status);
  }
  TurkishLocale(const TurkishLocale&) = delete;
  TurkishLocale& operator=(const TurkishLocale&) = delete;

 private:
  std::string previous_;
  icu::Locale previousIcu_;
};

}  // namespace ot
