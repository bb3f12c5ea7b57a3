#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/account/tests/account_test_support.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {

using namespace ot::testing;
using standin::Failure;

// A binary little-endian splat PLY of `count` points with 14 float properties each.
std::string writeSplatPly(const std::filesystem::path& file, std::size_t count) {
  // The header must announce exactly the data that follows: 14 floats of 4 bytes make 56 bytes a
  // point, so 80'000 points give 4'480'000 bytes after the header.
  std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(count) + "\n";
  for (const char* name : {"x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1", "scale_2",
                           "rot_0", "rot_1", "rot_2", "rot_3"})
    bytes += std::string("property float ") + name + "\n";
  bytes += "end_header\n";
  // The fixed seed makes the content the same at each call with the same count.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1, 1);
  for (std::size_t i = 0; i < count * 14; ++i) {
    const float v = value(random);
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  // The unnamed stream is closed at the end of this statement, so the file is complete before an
  // upload opens it.
  std::ofstream(file, std::ios::binary) << bytes;
  return bytes;
}

struct UploadFixture : ::testing::Test {
  // The harness built its first controller before this session was stored, so a second one is made
  // to start out signed in.
  UploadFixture() {
    h.store.saveData(AccountController::sessionAccount, h.service.issueSession(std::chrono::hours(1)));
    h.makeController();
  }
  // Success gives an empty string, so comparing with an expected error text also fails when the
  // upload unexpectedly goes through.
  std::string failureOf(const std::filesystem::path& file, std::optional<std::string> name = std::nullopt) {
    try {
      runTask(h.controller->uploadSplat(file, name, std::nullopt));
      return "";
    } catch (const std::exception& error) {
      return error.what();
    }
  }
  AccountHarness h;
  TemporaryFolder folder;
};

TEST_F(UploadFixture, ASplatFileIsStreamedHashedAndFinalized) {
  // The file's name and the given name differ on purpose: the start request must carry the given
  // one with its outer spaces trimmed, and the upper-case extension must still be accepted.
  const auto file = folder.path / "Garden Scene.PLY";
  const std::string bytes = writeSplatPly(file, 80'000);  // about 4.5 MB
  // Each progress call overwrites both values, so after the upload they hold the last report,
  // which must cover header and points alike.
  qint64 lastSent = 0, total = 0;
  const auto finalized = runTask(h.controller->uploadSplat(file, "  My Garden.ply ", "project-1",
                                                                  [&](qint64 sent, qint64 of) {
                                                                    lastSent = sent;
                                                                    total = of;
                                                                  }));
  EXPECT_TRUE(finalized.success);
  EXPECT_EQ(finalized.sizeBytes, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(finalized.projectID, "project-1");
  EXPECT_EQ(lastSent, static_cast<qint64>(bytes.size()));
  EXPECT_EQ(total, static_cast<qint64>(bytes.size()));
  const auto uploads = h.service.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].sha256, standin::sha256Hex(bytes));
  EXPECT_TRUE(uploads[0].finalized);
  const auto start = parseJson(h.service.requests(standin::kUploadStart).at(0).body);
  EXPECT_EQ(start.at("filename"), "My Garden.ply");
  EXPECT_EQ(start.at("organizationID"), "local-org");
  EXPECT_EQ(h.controller->statusMessage(), "Uploaded to Tamrik assets.");
  // The telemetry event may arrive after the upload's task has ended, hence the wait. The
  // emptiness test comes first because back() needs an element.
  OT_WAIT_FOR(!h.service.requests(standin::kTelemetry).empty() &&
              parseJson(h.service.requests(standin::kTelemetry).back().body).at("event_name") == "upload_completed");
}

TEST_F(UploadFixture, FailuresBeforeTheTransferAreNotAborted) {
  const auto file = folder.path / "scene.ply";
  writeSplatPly(file, 10);
  // The error field of the JSON body, not the 402 status, becomes the text the caller sees.
  h.service.fail(standin::kUploadStart, Failure{.status = 402, .body = R"({"error":"Storage is full"})"});
  EXPECT_EQ(failureOf(file), "Storage is full");
  // No such file was written, so this error shows that the extension is judged without opening the
  // file.
  EXPECT_EQ(failureOf(folder.path / "scene.gltf"), "The .gltf format cannot be uploaded as a Tamrik splat asset.");
  // Neither attempt got as far as receiving an asset key, so there is nothing for an abort to
  // name.
  EXPECT_TRUE(h.service.requests(standin::kUploadAbort).empty());
  // Signed out, even an unsupported file gives the sign-in error first.
  h.controller->signOut();
  EXPECT_EQ(failureOf(folder.path / "scene.gltf"),
            "Sign in to enable new local processing. Existing exports stay available.");
}

TEST_F(UploadFixture, AFailedTransferIsAbortedOnceAndReportsItsOwnError) {
  const auto file = folder.path / "scene.spz";
  // The content is a PLY under an .spz name; the case relies on the name being enough for the
  // transfer to begin.
  writeSplatPly(file, 10);
  h.service.fail(standin::kPut, Failure{.status = 403, .body = "<Error>Signature mismatch</Error>",
                                        .contentType = "application/xml"});
  // The abort fails as well, with an empty body, to prove that its error does not replace the one
  // from the put.
  h.service.fail(standin::kUploadAbort, Failure{.status = 500, .body = ""});
  EXPECT_EQ(failureOf(file), "<Error>Signature mismatch</Error>");
  const auto aborts = h.service.requests(standin::kUploadAbort);
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(parseJson(aborts[0].body).at("assetKey"), h.service.uploads().at(0).assetKey);
  EXPECT_TRUE(h.service.requests(standin::kUploadFinalize).empty());
}

TEST_F(UploadFixture, ASessionExpiringDuringTheTransferIsRefreshedBeforeFinalize) {
  const auto file = folder.path / "scene.splat";
  const std::string bytes = writeSplatPly(file, 20'000);
  const std::string firstToken = h.controller->session()->accessToken;
  runTask(h.controller->uploadSplat(file, std::nullopt, std::nullopt, [&](qint64 sent, qint64 of) {
    // Reaching the full size is the last point before the finalize that a test can hook into. The
    // second condition leaves out a report of 0 of 0, which would also satisfy the equality.
    if (sent == of && of > 0) {
      // Two hours on, the one-hour session has expired by the controller's own clock too, so it
      // can refresh without first being refused.
      h.clockOffset = std::chrono::hours(2);
      h.service.expireAccessToken(firstToken);
    }
  }));
  EXPECT_EQ(h.service.requests(standin::kRefresh).size(), 1u);
  // Taking the first finalize matters: it already carries the new token, so none was sent with the
  // old one.
  const auto finalize = h.service.requests(standin::kUploadFinalize).at(0);
  EXPECT_EQ(finalize.headers.at("authorization"), "Bearer " + h.controller->session()->accessToken);
  EXPECT_NE(h.controller->session()->accessToken, firstToken);
}

// The service ends a session whose expiry has not passed here: the start answers "Session
// expired", the session is refreshed once and the upload goes through with the new token.
TEST_F(UploadFixture, AStartRefusedWithSessionExpiredGoesAgainWithARefreshedSession) {
  const auto file = folder.path / "scene.ply";
  writeSplatPly(file, 10);
  const std::string firstToken = h.controller->session()->accessToken;
  // The clock stays put, so the controller still believes in the token and learns of its end from
  // the refused start.
  h.service.expireAccessToken(firstToken);
  const auto finalized = runTask(h.controller->uploadSplat(file, std::nullopt, std::nullopt));
  EXPECT_TRUE(finalized.success);
  EXPECT_EQ(h.service.requests(standin::kRefresh).size(), 1u);
  const auto starts = h.service.requests(standin::kUploadStart);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].headers.at("authorization"), "Bearer " + firstToken);
  const std::string renewed = h.controller->session()->accessToken;
  EXPECT_NE(renewed, firstToken);
  EXPECT_EQ(starts[1].headers.at("authorization"), "Bearer " + renewed);
  EXPECT_EQ(h.service.requests(standin::kUploadFinalize).at(0).headers.at("authorization"), "Bearer " + renewed);
  // The renewed session is the stored one.
  EXPECT_NE(h.store.loadData(AccountController::sessionAccount).value_or("").find(renewed), std::string::npos);
  EXPECT_TRUE(h.service.requests(standin::kUploadAbort).empty());
}

// The same at the finalize: the transfer is not sent again, the finalize is.
TEST_F(UploadFixture, AFinalizeRefusedWithSessionExpiredGoesAgainWithARefreshedSession) {
  const auto file = folder.path / "scene.ply";
  writeSplatPly(file, 2'000);
  const std::string firstToken = h.controller->session()->accessToken;
  runTask(h.controller->uploadSplat(file, std::nullopt, std::nullopt, [&](qint64 sent, qint64 of) {
    // Unlike the clock-driven case, the session still looks valid locally, so the first finalize
    // goes out with the old token and is refused.
    if (sent == of && of > 0) h.service.expireAccessToken(firstToken);
  }));
  EXPECT_EQ(h.service.requests(standin::kRefresh).size(), 1u);
  EXPECT_EQ(h.service.requests(standin::kPut).size(), 1u);
  const auto finalizes = h.service.requests(standin::kUploadFinalize);
  ASSERT_EQ(finalizes.size(), 2u);
  EXPECT_EQ(finalizes[1].headers.at("authorization"), "Bearer " + h.controller->session()->accessToken);
  // A single record shows that the second finalize completed the same upload instead of starting
  // another.
  ASSERT_EQ(h.service.uploads().size(), 1u);
  EXPECT_TRUE(h.service.uploads()[0].finalized);
}

// A refresh the service refuses, or a session without a refresh token, ends in the sign-in
// error; a refresh that cannot reach the service says so. Each asks the service once at most.
TEST_F(UploadFixture, WhenTheRefreshFailsTheUploadAsksForASignIn) {
  const auto file = folder.path / "scene.ply";
  writeSplatPly(file, 10);
  const std::string signIn = "Your session has ended and could not be renewed. Sign in again to continue.";

  // First case: the service refuses both the access token and the refresh. One start and one
  // refresh mean that neither is tried again.
  h.service.expireAccessToken(h.controller->session()->accessToken);
  h.service.fail(standin::kRefresh, Failure{.status = 401, .body = R"({"error":"Session expired"})"});
  EXPECT_EQ(failureOf(file), signIn);
  EXPECT_EQ(h.service.requests(standin::kRefresh).size(), 1u);
  EXPECT_EQ(h.service.requests(standin::kUploadStart).size(), 1u);
  EXPECT_TRUE(h.controller->isSignedIn());  // nothing is forgotten: a sign-in replaces it

  h.store.saveData(AccountController::sessionAccount,
                   h.service.issueSession(std::chrono::hours(1), /*withRefreshToken=*/false));
  // The running controller was built over the earlier session; a new one is needed to work with
  // the session just stored.
  h.makeController();
  h.service.expireAccessToken(h.controller->session()->accessToken);
  EXPECT_EQ(failureOf(file), signIn);
  EXPECT_EQ(h.service.requests(standin::kRefresh).size(), 1u);  // none sent without a token
}

TEST_F(UploadFixture, AFileAddressFromTheServiceIsRefusedAndTheLocalFileKept) {
  const auto file = folder.path / "scene.ply";
  writeSplatPly(file, 10);
  const auto victim = folder.path / "victim.txt";
  std::ofstream(victim) << "keep me";
  // The scripted start succeeds but points the transfer at a local file. Qt's network manager can
  // write to file addresses, so following it would overwrite that file.
  h.service.fail(standin::kUploadStart,
                 Failure{.status = 200,
                         .body = R"({"uploadURL":"file://)" + victim.string() +
                                 R"(","assetKey":"k","r2Key":"r","fileID":"f","expiresIn":60})"});
  EXPECT_EQ(failureOf(file), "Orvale Tamrik returned an unsafe upload address.");
  // The answer did include an asset key, so this failure is followed by an abort, unlike one
  // before the start has succeeded.
  EXPECT_EQ(h.service.requests(standin::kUploadAbort).size(), 1u);
  std::ifstream in(victim);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep me");
}

}  // namespace
}  // namespace ot
