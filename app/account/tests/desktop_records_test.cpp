#include <gtest/gtest.h>

#include "app/account/desktop_records.h"

namespace ot {
namespace {

using namespace std::chrono_literals;

Json parsed(std::string_view text) { return parseJson(text, "test"); }

template <typename R>
std::string readError(std::string_view text) {
  try {
    decodeRecord<R>(parsed(text));
    return "(read)";
  } catch (const JsonError& error) {
    return error.what();
  }
}

TEST(DesktopRecords, OptionalFieldsAreWrittenOnlyWithAValueAndReadAbsentOrNullAsNone) {
  const DesktopAuthSession minimal{.accessToken = "a", .account = {.userID = "u"}};
  EXPECT_EQ(encodeJson(encodeRecord(minimal), JsonStyle::compact), R"({"accessToken":"a","account":{"userID":"u"}})");
  EXPECT_EQ(decodeRecord<DesktopAuthSession>(encodeRecord(minimal)), minimal);

  const DesktopAuthSession full{.accessToken = "a",
                                .refreshToken = "r",
                                .expiresAt = Timestamp{std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} + 12h},
                                .account = {.userID = "u", .email = "e@x.invalid", .organizationID = "o", .organizationName = "Org"}};
  EXPECT_EQ(encodeJson(encodeRecord(full), JsonStyle::compact),
            R"({"accessToken":"a","account":{"email":"e@x.invalid","organizationID":"o","organizationName":"Org","userID":"u"},)"
            R"("expiresAt":"2025-01-31T12:00:00Z","refreshToken":"r"})");
  EXPECT_EQ(decodeRecord<DesktopAuthSession>(encodeRecord(full)), full);

  const auto nulls = decodeRecord<DesktopAuthSession>(parsed(
      R"({"accessToken":"a","refreshToken":null,"expiresAt":null,"extra":[1],)"
      R"("account":{"userID":"u","email":null,"organizationID":null,"organizationName":null,"role":"x"}})"));
  EXPECT_EQ(nulls, minimal);
  // A fraction of a second is read (and not kept: the date coding works in whole seconds).
  EXPECT_EQ(decodeRecord<DesktopAuthSession>(parsed(R"({"accessToken":"a","expiresAt":"2025-01-31T12:00:00.250Z","account":{"userID":"u"}})")).expiresAt,
            full.expiresAt);
}

TEST(DesktopRecords, ReadingFailsOnTheFirstUnreadableField) {
  struct Case {
    std::string (*read)(std::string_view);
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {readError<DesktopAuthSession>, R"({"accessToken":null,"account":{"userID":"u"}})", "key \"accessToken\": expected a string, found null"},
      {readError<DesktopAuthSession>, R"({"accessToken":"a","account":null})", "key \"account\": expected an object, found null"},
      {readError<DesktopAuthSession>, R"({"accessToken":"a"})", "missing key \"account\""},
      {readError<DesktopAuthSession>, R"({"accessToken":"a","account":{"userID":null}})", "key \"userID\": expected a string, found null"},
      {readError<DesktopAuthSession>, R"({"accessToken":"a","refreshToken":5,"account":{"userID":"u"}})", "key \"refreshToken\": expected a string, found number"},
      {readError<DesktopAuthSession>, R"({"accessToken":"a","expiresAt":"2025-01-31","account":{"userID":"u"}})", "key \"expiresAt\": Expected an ISO-8601 date."},
      {readError<DesktopAuthSession>, R"(["accessToken"])", "record: expected an object, found array"},
      {readError<DesktopAPIErrorResponse>, R"({"message":"nope","code":"x"})", "missing key \"error\""},
      {readError<DesktopUploadStartResponse>, R"({"uploadURL":"https://u.test/p","assetKey":"k","fileID":"f","expiresIn":60})", "missing key \"r2Key\""},
      {readError<DesktopUploadStartResponse>, R"({"uploadURL":"https://u.test/p","assetKey":"k","r2Key":"r","expiresIn":60})", "missing key \"fileID\""},
      {readError<DesktopUploadStartResponse>, R"({"uploadURL":"https://u.test/p","assetKey":"k","r2Key":"r","fileID":"f"})", "missing key \"expiresIn\""},
      {readError<DesktopUploadStartResponse>, R"({"uploadURL":7,"assetKey":"k","r2Key":"r","fileID":"f","expiresIn":60})", "key \"uploadURL\": expected a string, found number"},
      {readError<DesktopUploadStartResponse>, R"({"uploadURL":"http://[bad","assetKey":"k","r2Key":"r","fileID":"f","expiresIn":60})", "key \"uploadURL\": \"http://[bad\" is not an address"},
      {readError<DesktopUploadStartResponse>, R"({"uploadURL":"","assetKey":"k","r2Key":"r","fileID":"f","expiresIn":60})", "key \"uploadURL\": \"\" is not an address"},
      {readError<DesktopUploadFinalizeResponse>, R"({"success":true,"fileID":"f","assetKey":"k","r2Key":"r","sizeBytes":1.5})", "key \"sizeBytes\": expected an integer, found number"},
      {readError<DesktopUploadFinalizeResponse>, R"({"success":true,"fileID":"f","assetKey":"k","r2Key":"r","sizeBytes":9223372036854775808})", "key \"sizeBytes\": integer out of range"},
      {readError<DesktopUploadFinalizeResponse>, R"({"success":true,"fileID":"f","assetKey":"k","r2Key":"r","sizeBytes":1,"url":"::"})", "key \"url\": \"::\" is not an address"},
      {readError<DesktopUploadAbortResponse>, R"({})", "missing key \"success\""},
  };
  for (const auto& [read, json, error] : cases) EXPECT_EQ(read(json), error) << json;
}

TEST(DesktopRecords, AnswersWithExtraKeysAndAFailedVerdictAreRead) {
  const auto exchange = decodeRecord<DesktopAuthCodeExchangeResponse>(
      parsed(R"({"session":{"accessToken":"a","account":{"userID":"u"}},"welcome":true})"));
  EXPECT_EQ(exchange.session.accessToken, "a");
  const auto finalize = decodeRecord<DesktopUploadFinalizeResponse>(
      parsed(R"({"success":false,"fileID":"f","assetKey":"k","r2Key":"r","sizeBytes":9223372036854775807,"url":"https://cdn.test/a%20b"})"));
  EXPECT_FALSE(finalize.success);
  EXPECT_EQ(finalize.sizeBytes, INT64_MAX);
  ASSERT_TRUE(finalize.url);
  EXPECT_EQ(finalize.url->toString(QUrl::FullyEncoded).toStdString(), "https://cdn.test/a%20b");
  const auto start = decodeRecord<DesktopUploadStartResponse>(
      parsed(R"({"uploadURL":"https://u.test/p?sig=1%2B2","assetKey":"k","r2Key":"r","fileID":"f","expiresIn":-1})"));
  EXPECT_EQ(start.uploadURL.toString(QUrl::FullyEncoded).toStdString(), "https://u.test/p?sig=1%2B2");
  EXPECT_EQ(decodeRecord<DesktopAPIErrorResponse>(parsed(R"({"error":"Nope.","code":null})")), (DesktopAPIErrorResponse{"Nope.", std::nullopt}));
}

TEST(DesktopRecords, RequestsWithoutOrganizationOrProjectCarryNeitherKey) {
  const DesktopUploadStartRequest start{.filename = "s.ply", .contentType = "application/octet-stream", .sizeBytes = 12,
                                        .appVersion = "1.2", .buildNumber = "34"};
  EXPECT_EQ(encodeJson(encodeRecord(start), JsonStyle::compact),
            R"({"action":"start","appVersion":"1.2","buildNumber":"34","contentType":"application/octet-stream","filename":"s.ply","sizeBytes":12})");
  EXPECT_EQ(encodeJson(encodeRecord(DesktopUploadFinalizeRequest{.assetKey = "k", .sizeBytes = 12}), JsonStyle::compact),
            R"({"action":"finalize","assetKey":"k","sizeBytes":12})");
  EXPECT_EQ(encodeJson(encodeRecord(DesktopUploadAbortRequest{.assetKey = "k"}), JsonStyle::compact),
            R"({"action":"abort","assetKey":"k"})");
  EXPECT_EQ(encodeJson(encodeRecord(DesktopUploadAbortRequest{.assetKey = "k", .organizationID = "o"}), JsonStyle::compact),
            R"({"action":"abort","assetKey":"k","organizationID":"o"})");
  EXPECT_EQ(encodeJson(encodeRecord(DesktopAuthCodeExchangeRequest{"c", "v", "orvale-tamrik://auth/callback", "1.0", "7"}), JsonStyle::compact),
            R"({"appVersion":"1.0","buildNumber":"7","code":"c","codeVerifier":"v","redirectURI":"orvale-tamrik://auth/callback"})");
  EXPECT_EQ(encodeJson(encodeRecord(DesktopAuthRefreshRequest{"r"}), JsonStyle::compact), R"({"refreshToken":"r"})");
}

}  // namespace
}  // namespace ot
