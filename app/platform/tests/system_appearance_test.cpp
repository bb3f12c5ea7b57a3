/*
 * Checks the choice between dark and light, where a portal value of 1 means dark, 2 means light
 * and anything else leaves it to the window colour, and that a fixed answer notifies its listener.
 */
#include <gtest/gtest.h>

#include "app/platform/system_appearance.h"

namespace ot {
namespace {

TEST(SystemAppearance, ThePortalDecidesWhenItStatesAPreferenceElseTheWindowColour) {
  const QColor darkWindow(30, 30, 32), lightWindow(240, 240, 240);
  struct Case {
    std::optional<std::uint32_t> portal;
    QColor window;
    bool dark;
  };
  const Case cases[] = {
      {1u, lightWindow, true},        {2u, darkWindow, false},       {0u, darkWindow, true},
      {0u, lightWindow, false},       {std::nullopt, darkWindow, true}, {std::nullopt, lightWindow, false},
      {7u, darkWindow, true},  // an unknown value counts as no preference
  };
  for (const Case& c : cases) {
    // In a failure message, -1 stands for an absent portal value.
    EXPECT_EQ(schemeIsDark(c.portal, c.window), c.dark) << (c.portal ? int(*c.portal) : -1);
  }
}

TEST(SystemAppearance, AFixedAnswerReportsItsChanges) {
  FixedSystemAppearance appearance(false);
  int changes = 0;
  appearance.setOnChange([&] { ++changes; });
  appearance.set(true);
  EXPECT_TRUE(appearance.prefersDark());
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace ot
