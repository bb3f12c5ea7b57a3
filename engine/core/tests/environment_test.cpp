/*
 * Checks the reading rules for environment settings and the snapshot installed on a thread. The
 * parser tests run tables of texts through the parse functions, where an empty optional means a
 * rejected text. The snapshot tests add the UTF-8 check and the choice between an installed
 * snapshot and the live environment; one of them changes the real process environment and so
 * removes its variable at the end.
 */
#include "engine/core/environment.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace vrenna::core {
namespace {

TEST(EnvFlag, TrueWordsInAnyCaseAndNothingElse) {
  struct Case {
    const char* text;
    bool on;
  };
  const Case cases[] = {
      {"1", true},      {"on", true},       {"ON", true},         {"Yes", true},
      {"tRuE", true},   {"  true\t", true}, {"\xe2\x80\x83on\xc2\xa0", true},  // em space, nbsp
      {"", false},      {"0", false},       {"off", false},       {"no", false},
      {"false", false}, {"2", false},       {"truee", false},     {"t rue", false},
      {"y", false},     {"enabled", false}, {"\xc4\xb0on", false},  // dotted capital I is not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(parse_env_flag(c.text), c.on) << '"' << c.text << '"';
}

TEST(EnvU32, DigitsWithOptionalPlusThatFit) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // 4294967295 is the largest 32-bit value, so the next number must be absent and not wrap to 0.
  // Leading zeros stay decimal: 007 is 7.
  const Case cases[] = {
      {"0", 0u},
      {"42", 42u},
      {"+7", 7u},
      {" 12 ", 12u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"1 2", std::nullopt},
      {"1.5", std::nullopt},
      {"++1", std::nullopt},
      {"0x10", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_env_u32(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(parse_env_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(parse_env_u64("18446744073709551616"), std::nullopt);
}

TEST(EnvF32, FiniteDecimalNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<float> value;
  };
  // 1e39 is valid syntax but lies above the largest float, about 3.4e38, so it is absent like
  // "inf".
  const Case cases[] = {
      {"1.5", 1.5f},      {"-0.25", -0.25f},  {"+2", 2.0f},          {" 3e2 ", 300.0f},
      {".5", 0.5f},       {"1E-3", 1e-3f},    {"inf", std::nullopt}, {"NaN", std::nullopt},
      {"1e39", std::nullopt},                 {"", std::nullopt},    {"1.5x", std::nullopt},
      {"0x1p3", std::nullopt},                {"+-1", std::nullopt}, {"1,5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_env_f32(c.text), c.value) << '"' << c.text << '"';
}

TEST(EnvSnapshotTest, InvalidUtf8CountsAsUnset) {
  // The byte ff never occurs in UTF-8, so B is set and still reads as absent.
  EnvSnapshot snapshot(EnvSnapshot::Variables{{"A", "1"}, {"B", "\xff"}, {"C", "\xc0\xaf"}, {"D", "\xed\xa0\x80"}});
  EXPECT_TRUE(snapshot.flag("A"));
  EXPECT_EQ(snapshot.value("B"), std::nullopt);
  EXPECT_EQ(snapshot.value("C"), std::nullopt);  // overlong "/"
  EXPECT_EQ(snapshot.value("D"), std::nullopt);  // surrogate
  EXPECT_EQ(snapshot.value("missing"), std::nullopt);
  EXPECT_FALSE(snapshot.flag("missing"));
}

TEST(EnvSnapshotTest, InstalledSnapshotHidesLaterChanges) {
  ::setenv("VRENNA_CORE_TEST_VALUE", "5", 1);
  {
    // The capture happens while the value is 5, so the later change to 9 must not show through.
    ScopedEnvSnapshot scope(EnvSnapshot::capture());
    ::setenv("VRENNA_CORE_TEST_VALUE", "9", 1);
    EXPECT_EQ(env_u32("VRENNA_CORE_TEST_VALUE", 1), 5u);
    {
      ScopedEnvSnapshot inner(EnvSnapshot(EnvSnapshot::Variables{{"VRENNA_CORE_TEST_VALUE", "2.5"}}));
      EXPECT_EQ(env_f32("VRENNA_CORE_TEST_VALUE", 0.0f), 2.5f);
      // 2.5 is no u32, so the caller's default of 1 comes back, not the 5 of the outer snapshot.
      EXPECT_EQ(env_u32("VRENNA_CORE_TEST_VALUE", 1), 1u);
    }
    // The inner scope has ended and put the outer snapshot back.
    EXPECT_EQ(env_u32("VRENNA_CORE_TEST_VALUE"), 5u);
  }
  // Without an installed snapshot the readers see the live environment.
  EXPECT_EQ(env_u32("VRENNA_CORE_TEST_VALUE"), 9u);
  ::unsetenv("VRENNA_CORE_TEST_VALUE");
  EXPECT_EQ(env_value("VRENNA_CORE_TEST_VALUE"), std::nullopt);
}

TEST(TrimUnicodeWhitespace, KeepsInnerSpaceAndInvalidBytes) {
  EXPECT_EQ(trim_unicode_whitespace("\xe3\x80\x80 a b\n"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  // These two bytes only begin a three-byte character such as the em space; cut short, they are
  // not white space.
  EXPECT_EQ(trim_unicode_whitespace("\xe2\x80"), "\xe2\x80");
}

}  // namespace
}  // namespace vrenna::core
