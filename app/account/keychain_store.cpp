// libsecret first: GLib's headers use names that Qt's keywords would rewrite.
#include <libsecret/secret.h>

#include "app/account/keychain_store.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace ot {
namespace {

// Every search, store and clear uses this one schema with the same two attributes, so an item
// saved here is found again only under the same service and account. The schema is static because
// libsecret is handed a bare pointer to it; the null name ends the attribute list.
const SecretSchema* credentialSchema() {
  static const SecretSchema schema = {"com.kelvrane.OrvaleTamrik.DesktopCredential",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Owns the GError that a libsecret call fills in through &holder.error. raise() copies the code
// and message into the exception, and the destructor frees the error while the stack unwinds. With
// no error set, the status is -1 and the message is built from it.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  [[noreturn]] void raise() const {
    throw KeychainStoreError::unhandledStatus(error ? error->code : -1, error && error->message ? error->message : "");
  }
};

using ServicePtr = std::unique_ptr<SecretService, void (*)(SecretService*)>;

// Gives the caller its own reference, released by the deleter, or throws. The session is opened at
// once because loading secrets needs one to carry them.
ServicePtr openService() {
  ErrorHolder holder;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &holder.error);
  if (!service) holder.raise();
  return ServicePtr(service, [](SecretService* s) { g_object_unref(s); });
}

// A non-empty address variable is enough, without testing that it works. Otherwise the socket
// named "bus" in the runtime directory must exist; the error_code overload turns a failed file
// lookup into false instead of an exception.
bool sessionBusIsReachable() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

}  // namespace

KeychainStoreError KeychainStoreError::invalidData() {
  return {Kind::invalidData, 0, "The stored account data could not be read."};
}

KeychainStoreError KeychainStoreError::unhandledStatus(int status, const std::string& serviceMessage) {
  return {Kind::unhandledStatus, status,
          serviceMessage.empty() ? "Keychain error " + std::to_string(status) + "." : serviceMessage};
}

// The choice is made once, at construction, and holds for the object's life: a Secret Service that
// appears later is not picked up. An explicit memoryOnly short-circuits the probe, so the bus is
// not touched.
KeychainStore::KeychainStore(std::string service, KeychainBackend backend)
    : service_(std::move(service)),
      memoryOnly_(backend == KeychainBackend::memoryOnly || !isSecretServiceAvailable()) {}

std::string KeychainStore::defaultService(const BundleInfo& info) {
  return info.bundleIdentifier().value_or("com.kelvrane.Orvale-Tamrik") + ".desktop-auth.v2";
}

bool KeychainStore::isSecretServiceAvailable() {
  // Without a session bus GLib would try to launch one; without the service nothing can hold a
  // secret. Asking the bus who owns or can start the name starts nothing.
  if (!sessionBusIsReachable()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  // Each question blocks for at most 2000 ms. A failure or timeout gives null, which the callers
  // below take as "no". The parameters' floating reference is consumed by the call, and the reply
  // belongs to the caller.
  const auto ask = [bus](const char* method, GVariant* parameters) -> GVariant* {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  };
  bool available = false;
  if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"))) {
    // GLib writes a gboolean, which is int-sized, so a C++ bool must not be passed here.
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    available = has;
    g_variant_unref(owned);
  }
  // Asked only when nobody owns the name now: a service that the bus can start on demand counts as
  // available too.
  if (!available) {
    if (GVariant* names = ask("ListActivatableNames", nullptr)) {
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      g_variant_get(names, "(as)", &iter);
      while (g_variant_iter_loop(iter, "&s", &name))
        if (g_strcmp0(name, "org.freedesktop.secrets") == 0) available = true;
      g_variant_iter_free(iter);
      g_variant_unref(names);
    }
  }
  // The session bus connection is shared within the process, so this gives up only the reference
  // taken above.
  g_object_unref(bus);
  return available;
}

// Gives the first readable secret among the found items. Locked items and items without a secret
// are passed over, so finding only those gives nullopt, the same as finding nothing. Bus and
// service failures throw.
std::optional<std::string> KeychainStore::loadData(const std::string& account) {
  if (memoryOnly_) {
    const auto it = memory_.find(account);
    return it == memory_.end() ? std::nullopt : std::optional(it->second);
  }
  const ServicePtr service = openService();
  GHashTable* attributes = secret_attributes_build(credentialSchema(), "service", service_.c_str(), "account",
                                                   account.c_str(), nullptr);
  ErrorHolder holder;
  // No unlock flag: a locked item is found but not opened, and reads as not stored.
  GList* items = secret_service_search_sync(service.get(), credentialSchema(), attributes,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS), nullptr,
                                            &holder.error);
  g_hash_table_unref(attributes);
  if (holder.error) holder.raise();
  std::optional<std::string> data;
  bool invalid = false;
  for (GList* entry = items; entry; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    // Continues rather than breaks, but once an item has given data or proved invalid the later
    // ones are ignored.
    if (data || invalid || secret_item_get_locked(item)) continue;
    // No secret came with a found item: it is locked (the cached lock state can lag behind).
    SecretValue* value = secret_item_get_secret(item);
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Built from the reported length, so the bytes are copied whole before the value is released.
    if (bytes) data = std::string(bytes, length);
    else invalid = true;
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  // Thrown only after the items are freed, so this path leaks nothing.
  if (!data && invalid) throw KeychainStoreError::invalidData();
  return data;
}

void KeychainStore::saveData(const std::string& account, const std::string& json) {
  if (memoryOnly_) {
    memory_[account] = json;
    return;
  }
  ErrorHolder holder;
  // Storing under the same attributes replaces the item's secret.
  const std::string label = "Orvale Tamrik (" + account + ")";
  // The label is only what a keyring viewer shows; lookups go by the attributes, whose list must
  // end with a null.
  if (!secret_password_store_sync(credentialSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), json.c_str(), nullptr,
                                  &holder.error, "service", service_.c_str(), "account", account.c_str(), nullptr))
    holder.raise();
}

void KeychainStore::deleteData(const std::string& account) {
  if (memoryOnly_) {
    memory_.erase(account);
    return;
  }
  ErrorHolder holder;
  // False without an error: nothing was stored, which counts as done.
  secret_password_clear_sync(credentialSchema(), nullptr, &holder.error, "service", service_.c_str(), "account",
                             account.c_str(), nullptr);
  // The call's result is ignored, since false alone does not tell a failure from an absent item;
  // only the error does.
  if (holder.error) holder.raise();
}

}  // namespace ot
