// The credential store against a private Secret Service: each test starts a session bus of its
// own (as dbus-run-session does) and gnome-keyring-daemon on it in a temporary HOME, unlocked
// from its standard input, so the user's own bus and keyring are never touched.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include "app/account/keychain_store.h"
#include "app/common/child_process.h"
#include "app/common/environment.h"
#include "app/projects/uuid.h"

namespace ot {
namespace {

bool secretServiceIsOwned() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean has = FALSE;
  if (owned) {
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
  }
  g_object_unref(bus);
  return has;
}

class PrivateKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::temp_directory_path() / ("ot-keyring-" + Uuid::random().toString());
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    const std::map<std::string, std::string> privateEnvironment{{"HOME", home.string()},
                                                                {"XDG_DATA_HOME", (home / "data").string()},
                                                                {"XDG_RUNTIME_DIR", (home / "runtime").string()}};
    for (const auto& [name, value] : privateEnvironment) overrides.emplace_back(name, value);
    std::promise<std::string> address;
    auto announced = address.get_future();
    bus.emplace(ChildProcess::start({.executable = "dbus-daemon",
                                     .arguments = {"--session", "--nofork", "--print-address=1"},
                                     .environment = privateEnvironment,
                                     .onStdoutLine = [&address, told = false](std::string_view line) mutable {
                                       if (!told) address.set_value(std::string(line));
                                       told = true;
                                     }}));
    ASSERT_EQ(announced.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    overrides.emplace_back("DBUS_SESSION_BUS_ADDRESS", announced.get());
    daemon.emplace(ChildProcess::start(
        {.executable = "sh",
         .arguments = {"-c", "printf 'test-password' | exec gnome-keyring-daemon --unlock --components=secrets --foreground"},
         .environment = privateEnvironment}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!secretServiceIsOwned() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(secretServiceIsOwned());
  }
  void TearDown() override {
    if (daemon) daemon->terminate(std::chrono::milliseconds(500));
    if (bus) bus->terminate(std::chrono::milliseconds(500));
    overrides.clear();
    std::error_code error;
    std::filesystem::remove_all(home, error);
  }

  std::filesystem::path home;
  std::deque<environment::ScopedOverride> overrides;
  std::optional<ChildProcess> bus;
  std::optional<ChildProcess> daemon;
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
  EXPECT_EQ(loadRecord<DesktopAuthSession>(store, "desktop-auth-session"), second);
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
  EXPECT_EQ(store.loadData("desktop-auth-session"), "{not json");
}

TEST_F(PrivateKeyring, ALockedCollectionReadsAsNothingWithoutAPrompt) {
  KeychainStore store("s.desktop-auth.v2");
  store.saveData("desktop-auth-session", R"({"accessToken":"a","account":{"userID":"u"}})");
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service);
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection);
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.loadData("desktop-auth-session"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  g_object_unref(collection);
  g_object_unref(service);
}

TEST(NoSecretService, TheStoreKeepsEntriesInMemoryOnly) {
  environment::ScopedOverride bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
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
  EXPECT_STREQ(KeychainStoreError::unhandledStatus(2, "The collection is locked").what(), "The collection is locked");
  EXPECT_STREQ(KeychainStoreError::invalidData().what(), "The stored account data could not be read.");
}

}  // namespace
}  // namespace ot
