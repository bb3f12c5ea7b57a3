#include <gtest/gtest.h>

#include <QUrl>
#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "app/account/desktop_auth_callback.h"
#include "app/account/desktop_pkce.h"

namespace ot {
namespace {

bool isBase64urlText(const std::string& text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

TEST(DesktopPKCE, TheKnownVectorOfTheS256Method) {
  // The verifier octets and results of the worked example that defines the S256 method.
  const std::array<unsigned char, 32> octets{116, 24,  223, 180, 151, 153, 224, 37, 79,  250, 96,
                                             125, 216, 173, 187, 186, 22,  212, 37, 77,  105, 214,
                                             191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  int draws = 0;
  const SecureRandomSource replay = [&](std::span<unsigned char> bytes) -> std::int32_t {
    if (draws++ == 0) std::memcpy(bytes.data(), octets.data(), bytes.size());
    else std::fill(bytes.begin(), bytes.end(), 0xFB);
    return 0;
  };
  const auto challenge = pkceChallenge(replay);
  EXPECT_EQ(challenge.codeVerifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(challenge.codeChallenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(challenge.state, "-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s");  // the second draw; "+/" in standard Base64
}

TEST(DesktopPKCE, EveryAttemptDrawsNewValuesOf43UrlSafeCharacters) {
  std::set<std::string> seen;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const auto challenge = pkceChallenge();
    for (const auto& text : {challenge.state, challenge.codeVerifier, challenge.codeChallenge}) {
      EXPECT_EQ(text.size(), 43u) << text;
      EXPECT_TRUE(isBase64urlText(text)) << text;
    }
    EXPECT_EQ(challenge.codeChallenge, pkceS256Challenge(challenge.codeVerifier));
    EXPECT_TRUE(seen.insert(challenge.state).second);
    EXPECT_TRUE(seen.insert(challenge.codeVerifier).second);
  }
}

TEST(DesktopPKCE, AFailingFirstDrawIsNotFollowedByASecond) {
  int draws = 0;
  const SecureRandomSource failing = [&](std::span<unsigned char>) -> std::int32_t {
    ++draws;
    return -25300;
  };
  try {
    pkceChallenge(failing);
    FAIL() << "a failed draw made a challenge";
  } catch (const DesktopWebAuthenticatorError& error) {
    EXPECT_EQ(error.kind(), DesktopWebAuthenticatorError::Kind::randomGenerationFailed);
    EXPECT_EQ(error.status(), -25300);
    EXPECT_STREQ(error.what(), "Could not generate secure sign-in randomness.");
  }
  EXPECT_EQ(draws, 1);
  int calls = 0;
  const SecureRandomSource secondFails = [&](std::span<unsigned char>) -> std::int32_t { return ++calls == 2 ? 7 : 0; };
  try {
    pkceChallenge(secondFails);
    FAIL() << "a failed draw made a challenge";
  } catch (const DesktopWebAuthenticatorError& error) {
    EXPECT_EQ(error.status(), 7);
  }
}

TEST(DesktopPKCE, Base64urlDropsPaddingAndSwapsTheTwoSymbols) {
  const unsigned char bytes[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64url(std::span(bytes, 3)), "-_-_");
  EXPECT_EQ(base64url(std::span(bytes, 1)), "-w");
  EXPECT_EQ(base64url(std::span(bytes, 0)), "");
}

std::string callbackOutcome(const char* address, std::string_view state = "S1") {
  try {
    return "code " + parseAuthCallbackURL(QUrl(QString::fromUtf8(address)), state);
  } catch (const AccountControllerError& error) {
    return error.what();
  }
}

TEST(DesktopAuthCallback, TheFirstFailingCheckDecides) {
  const std::string mismatch = "The sign-in response did not match this browser session.";
  const std::string noCode = "Orvale Tamrik did not return a desktop sign-in code.";
  const std::string invalid = "Orvale Tamrik returned an invalid sign-in callback.";
  struct Case {
    const char* address;
    std::string outcome;
  };
  const Case cases[] = {
      {"orvale-tamrik://auth/callback?state=S1&code=abc&extra=1", "code abc"},
      {"orvale-tamrik://auth/callback?code=a%2Bb%20c&state=S1", "code a+b c"},
      {"orvale-tamrik://auth/callback?state=S1&code=first&code=second", "code first"},
      {"orvale-tamrik://auth/callback?state=S2&code=abc", mismatch},
      {"orvale-tamrik://auth/callback?state=S2&error=denied&code=abc", mismatch},
      {"orvale-tamrik://auth/callback?state=S1x&code=abc", mismatch},
      {"orvale-tamrik://auth/callback?state&code=abc", mismatch},
      {"orvale-tamrik://auth/callback?code=abc", mismatch},
      {"orvale-tamrik://auth/callback?State=S1&code=abc", mismatch},
      {"orvale-tamrik://auth/callback?state=S2&state=S1&code=abc", mismatch},
      {"orvale-tamrik://auth/callback?state=S1&error=&code=abc", "Orvale Tamrik sign-in failed: "},
      {"orvale-tamrik://auth/callback?state=S1&error=access%20denied", "Orvale Tamrik sign-in failed: access denied"},
      {"orvale-tamrik://auth/callback?state=S1&error&code=abc", "code abc"},
      {"orvale-tamrik://auth/callback?state=S1&Error=x&code=abc", "code abc"},
      {"orvale-tamrik://auth/callback?state=S1&code=", noCode},
      {"orvale-tamrik://auth/callback?state=S1&code", noCode},
      {"orvale-tamrik://auth/callback?state=S1", noCode},
      {"orvale-tamrik://auth/callback?state=S1&CODE=abc", noCode},
      {"orvale-tamrik://auth/callback", invalid},
      {"orvale-tamrik://auth/callback#state=S1&code=abc", invalid},
      {"orvale-tamrik://auth/callback?", mismatch},
      {"other://elsewhere/path?state=S1&code=abc", "code abc"},  // the scheme was matched before
  };
  for (const auto& [address, outcome] : cases) EXPECT_EQ(callbackOutcome(address), outcome) << address;
  EXPECT_EQ(callbackOutcome("orvale-tamrik://auth/callback?state=&code=abc", ""), "code abc");
}

TEST(DesktopAuthCallback, VersionsAreSentAsWrittenOrZero) {
  EXPECT_EQ(currentAppVersion(BundleInfo{}), "0");
  EXPECT_EQ(currentBuildNumber(BundleInfo{}), "0");
  const BundleInfo info(std::map<std::string, std::string>{{"CFBundleShortVersionString", " 1.4 "}, {"CFBundleVersion", "812"}});
  EXPECT_EQ(currentAppVersion(info), " 1.4 ");
  EXPECT_EQ(currentBuildNumber(info), "812");
  EXPECT_STREQ(AccountControllerError::signInRequired().what(),
               "Sign in to enable new local processing. Existing exports stay available.");
}

}  // namespace
}  // namespace ot
