// GLib first: its headers use names that Qt's keywords would rewrite.
#include <gio/gio.h>

#include "app/account/tests/private_desktop_session.h"

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/common/child_process.h"
#include "app/projects/uuid.h"

namespace ot::testing {
namespace {

// Asks the bus at this address whether the Secret Service name has an owner. A failure at any step
// gives false, which lets the caller simply poll while the daemons come up.
bool secretServiceIsOwned(const std::string& address) {
  // Opens a connection of its own instead of the process-wide shared one, which would follow this
  // process's environment. The message bus flag performs the Hello handshake that a bus requires
  // before other calls.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return false;
  // NameHasOwner reports the state without starting a service. After 2000 ms without an answer the
  // result is null and the name counts as not owned.
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // The "b" format writes a gboolean, which is as wide as an int, so a C++ bool would be too small
  // here.
  gboolean has = FALSE;
  if (owned) {
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return has;
}

}  // namespace

// Both processes are optional because they start one after the other, and the keyring stays empty
// when it was not asked for.
struct PrivateDesktopSession::State {
  std::filesystem::path home;
  std::map<std::string, std::string> environment;
  std::optional<ChildProcess> bus;
  std::optional<ChildProcess> keyring;
};

PrivateDesktopSession::PrivateDesktopSession(bool withKeyring) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.home = std::filesystem::temp_directory_path() / ("ot-session-" + Uuid::random().toString());
  for (const char* folder : {"data", "config", "cache", "runtime"}) std::filesystem::create_directories(s.home / folder);
  // The XDG rules require a runtime folder that its owner alone can access.
  std::filesystem::permissions(s.home / "runtime", std::filesystem::perms::owner_all);
  s.environment = {{"HOME", s.home.string()},
                   {"XDG_DATA_HOME", (s.home / "data").string()},
                   {"XDG_CONFIG_HOME", (s.home / "config").string()},
                   {"XDG_CACHE_HOME", (s.home / "cache").string()},
                   {"XDG_RUNTIME_DIR", (s.home / "runtime").string()}};
  // A promise cannot be copied, and the output callback may outlive this constructor, so the two
  // share ownership of it.
  auto address = std::make_shared<std::promise<std::string>>();
  auto announced = address->get_future();
  s.bus.emplace(ChildProcess::start({.executable = "dbus-daemon",
                                     .arguments = {"--session", "--nofork", "--print-address=1"},
                                     .environment = s.environment,
                                     .onStdoutLine = [address, told = false](std::string_view line) mutable {
                                       // Setting a promise twice throws, so lines after the first
                                       // are ignored.
                                       if (!told) address->set_value(std::string(line));
                                       told = true;
                                     }}));
  if (announced.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    throw std::runtime_error("the private session bus did not start");
  // Added before the keyring starts, since the daemon needs the address to claim its name on this
  // bus.
  s.environment["DBUS_SESSION_BUS_ADDRESS"] = announced.get();
  if (!withKeyring) return;
  // The password is read from standard input. printf sends it without a newline, which would
  // otherwise count as part of it.
  s.keyring.emplace(ChildProcess::start(
      {.executable = "sh",
       .arguments = {"-c", "printf 'test-password' | exec gnome-keyring-daemon --unlock --components=secrets --foreground"},
       .environment = s.environment}));
  // Generous: on a busy machine the daemon can take many seconds to claim its name.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Returning earlier would let a test query the bus before the service exists. The deadline is
  // looked at between probes, so a slow probe can overrun it a little.
  while (!secretServiceIsOwned(s.environment["DBUS_SESSION_BUS_ADDRESS"])) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the private keyring did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PrivateDesktopSession::~PrivateDesktopSession() {
  State& s = *state_;
  // The keyring is a client of the bus and is stopped first. The folder goes last, when neither
  // process should still write to it, and the error code keeps remove_all from throwing out of a
  // destructor.
  if (s.keyring) s.keyring->terminate(std::chrono::milliseconds(500));
  if (s.bus) s.bus->terminate(std::chrono::milliseconds(500));
  std::error_code error;
  std::filesystem::remove_all(s.home, error);
}

const std::filesystem::path& PrivateDesktopSession::home() const { return state_->home; }
const std::map<std::string, std::string>& PrivateDesktopSession::environment() const { return state_->environment; }

}  // namespace ot::testing
