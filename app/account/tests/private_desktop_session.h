#pragma once
// A private desktop session for tests: a temporary HOME with its XDG folders and runtime folder,
// a session bus of its own (as dbus-run-session starts one) and gnome-keyring-daemon on it,
// unlocked from its standard input. The user's own bus and keyring are never touched.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace ot::testing {

class PrivateDesktopSession {
 public:
  // Raises std::runtime_error when the bus or the keyring does not come up.
  explicit PrivateDesktopSession(bool withKeyring = true);
  ~PrivateDesktopSession();
  PrivateDesktopSession(const PrivateDesktopSession&) = delete;
  PrivateDesktopSession& operator=(const PrivateDesktopSession&) = delete;

  const std::filesystem::path& home() const;
  // HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and
  // DBUS_SESSION_BUS_ADDRESS of the session.
  const std::map<std::string, std::string>& environment() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ot::testing
