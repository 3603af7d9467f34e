// What the OBS connection keeps between runs: ObsSettings in "obs.json" (never the password) and
// the password in the system keyring, under "obs-password". The stored password belongs to the
// address it was saved for ("obs-password-address"), so it is never sent to another server: the
// two items are saved as one step, and a password without its address is not used at all.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx::obs {

struct ObsSettings {
  std::string host = "127.0.0.1";
  uint16_t port = 4455;
  bool auto_connect = false;

  Json to_json() const;
  bool operator==(const ObsSettings&) const = default;
};

// The record rules, leniently: any problem gives the whole default record.
ObsSettings parse_obs_settings(std::string_view text);

class ObsStore {
 public:
  virtual ~ObsStore() = default;
  // Never fails: a missing or damaged file gives the defaults.
  virtual ObsSettings load_settings() = 0;
  // A failed write leaves the file as it was; the error is "<path>: <system's description>".
  virtual Outcome<Unit, std::string> save_settings(const ObsSettings& settings) = 0;
  // The stored password, whatever its address (a missing, empty or unreadable item is none, and
  // so is a password whose address item is missing).
  virtual std::optional<std::string> load_password() = 0;
  // The stored password when it was saved for this host and port; none for any other address.
  virtual std::optional<std::string> load_password_for(std::string_view host, uint16_t port) = 0;
  // None or empty deletes the stored password. Otherwise the old password is removed, then the
  // address is written, then the password; when either write fails both are removed. Failures
  // are not reported.
  virtual void save_password(const std::optional<std::string>& password, std::string_view host, uint16_t port) = 0;
};

// The keyring items the store uses; the system keyring unless a test gives its own.
struct SecretItems {
  std::function<std::optional<std::string>(std::string_view key)> get;
  std::function<bool(std::string_view key, std::string_view text)> set;  // false when it failed
  std::function<void(std::string_view key)> remove;
  static SecretItems keyring();
};

// The one implementation: "obs.json" at `path` (none when the app has no data folder) and the
// keyring.
class FileObsStore final : public ObsStore {
 public:
  explicit FileObsStore(std::optional<std::filesystem::path> path, SecretItems secrets = SecretItems::keyring())
      : path_(std::move(path)), secrets_(std::move(secrets)) {}
  ObsSettings load_settings() override;
  Outcome<Unit, std::string> save_settings(const ObsSettings& settings) override;
  std::optional<std::string> load_password() override;
  std::optional<std::string> load_password_for(std::string_view host, uint16_t port) override;
  void save_password(const std::optional<std::string>& password, std::string_view host, uint16_t port) override;

 private:
  std::optional<std::filesystem::path> path_;
  SecretItems secrets_;
};

inline constexpr std::string_view kPasswordKey = "obs-password";
inline constexpr std::string_view kPasswordAddressKey = "obs-password-address";

}  // namespace hx::obs
