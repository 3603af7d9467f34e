// The streamer's application-wide settings: AppSettings in the registered SettingsRecord and in
// "settings.json", read once at start and changed only through apply_settings_patch (the commands
// settings_get and settings_set are in commands.cpp).
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "lib/command_error.hpp"
#include "lib/json.hpp"

namespace hx {

struct AppSettings {
  bool auto_update = true;
  std::string channel = "stable";  // always exactly "stable" or "beta"
  bool gpu = true;
  bool capture_hidden = false;

  Json to_json() const;
  bool operator==(const AppSettings&) const = default;
};

// The one copy of the settings in memory, registered on its own; every reader copies under the
// lock (held also across a settings write).
class SettingsRecord {
 public:
  static constexpr std::string_view kTypeName = "hx::SettingsRecord";

  explicit SettingsRecord(AppSettings settings) : settings_(std::move(settings)) {}
  AppSettings get() const {
    std::lock_guard lock(mu_);
    return settings_;
  }
  std::mutex& mutex() const { return mu_; }
  // With mutex() held.
  const AppSettings& locked() const { return settings_; }
  void set_locked(AppSettings s) { settings_ = std::move(s); }

 private:
  mutable std::mutex mu_;
  AppSettings settings_;
};

struct SettingsPatch {
  std::optional<bool> auto_update;
  std::optional<std::string> channel;
  std::optional<bool> gpu;
  std::optional<bool> capture_hidden;
};

// "settings.json" in the data folder, when there is one.
std::optional<std::filesystem::path> settings_path(const App& app);

// The settings as the file gives them; any problem gives the defaults, silently.
AppSettings read_settings_file(const std::filesystem::path& path);
// The same rules over a text.
AppSettings parse_settings(std::string_view text);

// Reads a patch by the record rules (object, or an array of exactly four values); the mismatch
// detail on failure.
Outcome<SettingsPatch, std::string> read_settings_patch(const Json& value);

// Lays the patch over the current settings, checks them, writes "settings.json" and only then
// changes the settings in memory. Holds the settings lock throughout, so changes never interleave.
Outcome<AppSettings, CommandError> apply_settings_patch(App& app, const SettingsPatch& patch);

}  // namespace hx
