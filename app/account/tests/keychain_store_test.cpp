// The credential store against a private Secret Service: each test starts a private desktop
// session (its own bus and an unlocked gnome-keyring-daemon in a temporary HOME).
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include "app/account/keychain_store.h"
#include "app/account/tests/private_desktop_session.h"
#include "app/common/environment.h"
#include "app/projects/uuid.h"

namespace ot {
namespace {

// Points this process at a fresh desktop session for the length of one test, so the stores made in
// the test body talk to the private keyring.
class PrivateKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<testing::PrivateDesktopSession>();
    // The session has to be running first, because its bus address is known only then. A deque
    // builds each override in place and does not move it when more are added.
    for (const auto& [name, value] : session->environment()) overrides.emplace_back(name, value);
  }
  void TearDown() override {
    // The overrides go before the session, so the environment does not name a bus that has already
    // been stopped.
    overrides.clear();
    session.reset();
  }
  std::unique_ptr<testing::PrivateDesktopSession> session;
  std::deque<environment::ScopedOverride> overrides;
};

TEST_F(PrivateKeyring, StoresReplacesAndDeletes) {
  ASSERT_TRUE(KeychainStore::isSecretServiceAvailable());
  KeychainStore store("com.kelvrane.Orvale-Tamrik.test.desktop-auth.v2");
  ASSERT_FALSE(store.isMemoryOnly());
  EXPECT_FALSE(store.loadData("desktop-auth-session"));
  store.deleteData("desktop-auth-session");  // nothing stored: done all the same

  const DesktopAuthSession first{.accessToken = "a/1", .account = {.userID = "u"}};
  saveRecord(store, first, "desktop-auth-session");
  DesktopAuthSession second = first;
  second.accessToken = "a2";
  second.expiresAt = std::chrono::sys_seconds(std::chrono::seconds(1'800'000'000));
  saveRecord(store, second, "desktop-auth-session");
  // Reading back the second record shows that saving under an existing key replaces the entry.
  EXPECT_EQ(loadRecord<DesktopAuthSession>(store, "desktop-auth-session"), second);
  // The raw text is pinned as well: keys in alphabetical order, no spaces, and the 1,800,000,000
  // seconds written as an ISO date.
  EXPECT_EQ(*store.loadData("desktop-auth-session"),
            R"({"accessToken":"a2","account":{"userID":"u"},"expiresAt":"2027-01-15T08:00:00Z"})");
  // Another service sees nothing of it.
  KeychainStore other("other.desktop-auth.v2");
  EXPECT_FALSE(other.loadData("desktop-auth-session"));

  store.deleteData("desktop-auth-session");
  EXPECT_FALSE(store.loadData("desktop-auth-session"));
}

TEST_F(PrivateKeyring, BadJsonRaisesAndStays) {
  KeychainStore store("s.desktop-auth.v2");
  store.saveData("desktop-auth-session", "{not json");
  EXPECT_THROW(loadRecord<DesktopAuthSession>(store, "desktop-auth-session"), JsonError);
  // A failed decode must leave the entry as it was; loadRecord reports the damage and does not
  // delete it.
  EXPECT_EQ(store.loadData("desktop-auth-session"), "{not json");
}

TEST_F(PrivateKeyring, ALockedCollectionReadsAsNothingWithoutAPrompt) {
  KeychainStore store("s.desktop-auth.v2");
  // Saved while the collection is still unlocked, so the empty result below comes from the lock
  // and not from a missing entry.
  store.saveData("desktop-auth-session", R"({"accessToken":"a","account":{"userID":"u"}})");
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service);
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection);
  GList* objects = g_list_append(nullptr, collection);
  // The call returns how many objects it locked, so less than 1 means the test's precondition was
  // not met.
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  // Frees just the list nodes; the reference to the collection is still held and is released at
  // the end.
  g_list_free(objects);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.loadData("desktop-auth-session"));
  // A read that waited for someone to answer an unlock prompt would run past this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  g_object_unref(collection);
  g_object_unref(service);
}

TEST(NoSecretService, TheStoreKeepsEntriesInMemoryOnly) {
  environment::ScopedOverride bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  // Session bus lookups can also find a socket in the runtime folder, so that is pointed at
  // nothing too.
  environment::ScopedOverride runtime("XDG_RUNTIME_DIR", "/nonexistent");
  EXPECT_FALSE(KeychainStore::isSecretServiceAvailable());
  KeychainStore store("s.desktop-auth.v2");
  EXPECT_TRUE(store.isMemoryOnly());
  store.saveData("a", "{}");
  EXPECT_EQ(store.loadData("a"), "{}");
  store.deleteData("a");
  EXPECT_FALSE(store.loadData("a"));
}

TEST(KeychainStoreErrors, TextsOfTheService) {
  EXPECT_STREQ(KeychainStoreError::unhandledStatus(-25299).what(), "Keychain error -25299.");
  // A text from the service takes the place of the numbered message.
  EXPECT_STREQ(KeychainStoreError::unhandledStatus(2, "The collection is locked").what(), "The collection is locked");
  EXPECT_STREQ(KeychainStoreError::invalidData().what(), "The stored account data could not be read.");
}

}  // namespace
}  // namespace ot
