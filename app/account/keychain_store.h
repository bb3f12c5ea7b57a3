#pragma once
// Where the account keeps its session: the user's Secret Service (libsecret), one item per
// record under the application's service name and an account name, holding the record as JSON.
// Reading never prompts: a locked item counts as not stored. Without a Secret Service the store
// keeps its entries in memory only, for the life of the process, and never writes them to a
// file; the account controller tells the user so.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/account/desktop_records.h"
#include "app/platform/bundle_info.h"

namespace ot {

class KeychainStoreError : public std::runtime_error {
 public:
  enum class Kind { invalidData, unhandledStatus };
  static KeychainStoreError invalidData();
  // The service's own message when it has one, else "Keychain error N.".
  static KeychainStoreError unhandledStatus(int status, const std::string& serviceMessage = {});
  Kind kind() const { return kind_; }
  int status() const { return status_; }

 private:
  KeychainStoreError(Kind kind, int status, const std::string& message)
      : std::runtime_error(message), kind_(kind), status_(status) {}
  Kind kind_;
  int status_;
};

// Load, save and delete of a record's JSON under an account name. Load gives none for a
// missing item and for one that could be read only after an unlock or a prompt.
class DesktopCredentialStoring {
 public:
  virtual ~DesktopCredentialStoring() = default;
  virtual std::optional<std::string> loadData(const std::string& account) = 0;
  virtual void saveData(const std::string& account, const std::string& json) = 0;
  virtual void deleteData(const std::string& account) = 0;
  // True when entries live only as long as the process.
  virtual bool isMemoryOnly() const { return false; }
};

// The record under `account`, decoded (the decoder's own error when it does not fit; the item
// stays as it is).
template <desktop_json::Record R>
std::optional<R> loadRecord(DesktopCredentialStoring& store, const std::string& account) {
  const auto data = store.loadData(account);
  if (!data) return std::nullopt;
  return decodeRecord<R>(parseJson(*data, "stored account data"), "stored account data");
}

// Compact JSON with sorted keys.
template <desktop_json::Record R>
void saveRecord(DesktopCredentialStoring& store, const R& record, const std::string& account) {
  store.saveData(account, encodeJson(encodeRecord(record), JsonStyle::compact));
}

enum class KeychainBackend {
  probe,       // the Secret Service when the session bus offers one, else memory only
  memoryOnly,  // never the Secret Service
};

class KeychainStore final : public DesktopCredentialStoring {
 public:
  explicit KeychainStore(std::string service, KeychainBackend backend = KeychainBackend::probe);

  // The bundle identifier (or "com.kelvrane.Orvale-Tamrik") + ".desktop-auth.v2".
  static std::string defaultService(const BundleInfo& info = BundleInfo::main());
  // Whether the session bus offers a Secret Service now (asked without starting one).
  static bool isSecretServiceAvailable();

  const std::string& service() const { return service_; }
  std::optional<std::string> loadData(const std::string& account) override;
  void saveData(const std::string& account, const std::string& json) override;
  void deleteData(const std::string& account) override;
  bool isMemoryOnly() const override { return memoryOnly_; }

 private:
  std::string service_;
  bool memoryOnly_;
  std::map<std::string, std::string> memory_;
};

}  // namespace ot
