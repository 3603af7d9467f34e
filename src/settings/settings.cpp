/*
 * Loads the application settings, checks changes to them and saves them. Loading is lenient and
 * falls back to defaults, while a change that doesn't fit is refused with an error.
 * read_settings_patch checks a change's shape and types; apply_settings_patch then checks its
 * values, writes the file and updates the shared SettingsRecord, in that order.
 */
#include "settings/settings.hpp"

#include "lib/files.hpp"
#include "privacy/capture_privacy.hpp"

namespace hx {

namespace {

constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kChannelSentence = "The update channel must be stable or beta.";

bool known_channel(std::string_view c) { return c == "stable" || c == "beta"; }

}  // namespace

// These key names must match the ones parse_settings reads, or a saved value would come back as
// its default.
Json AppSettings::to_json() const {
  Json j = Json::object();
  j["autoUpdate"] = auto_update;
  j["channel"] = channel;
  j["gpu"] = gpu;
  j["captureHidden"] = capture_hidden;
  return j;
}

std::optional<std::filesystem::path> settings_path(const App& app) {
  if (!app.folders().data) return std::nullopt;
  return *app.folders().data / kSettingsFile;
}

AppSettings parse_settings(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed || !(parsed->is_object() || parsed->is_array())) return {};
  RecordReader r(*parsed, "struct AppSettings", {"autoUpdate", "channel", "gpu", "captureHidden"});
  AppSettings s;
  s.auto_update = r.flag("autoUpdate", true);
  s.channel = r.text("channel", "stable");
  s.gpu = r.flag("gpu", true);
  s.capture_hidden = r.flag("captureHidden", false);
  // One field of the wrong type discards the whole record, so a bad `gpu` also loses a stored
  // "beta". An unknown channel name resets the channel alone.
  if (!r.ok()) return {};
  if (!known_channel(s.channel)) s.channel = "stable";
  return s;
}

AppSettings read_settings_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  return text ? parse_settings(*text) : AppSettings{};
}

Outcome<SettingsPatch, std::string> read_settings_patch(const Json& value) {
  if (!value.is_object() && !value.is_array()) return fail(type_mismatch(value, "struct SettingsPatch"));
  if (value.is_array() && value.size() != 4)
    return fail("invalid length " + std::to_string(value.size()) + ", expected struct SettingsPatch with 4 elements");
  RecordReader r(value, "struct SettingsPatch", {"autoUpdate", "channel", "gpu", "captureHidden"});
  SettingsPatch p;
  // An absent field stays empty here instead of taking a default, which is how
  // apply_settings_patch knows to leave that setting alone.
  p.auto_update = r.opt_flag("autoUpdate");
  p.channel = r.opt_text("channel");
  p.gpu = r.opt_flag("gpu");
  p.capture_hidden = r.opt_flag("captureHidden");
  if (!r.ok()) return fail(r.error());
  return p;
}

Outcome<AppSettings, CommandError> apply_settings_patch(App& app, const SettingsPatch& patch) {
  SettingsRecord& record = app.state<SettingsRecord>();
  std::lock_guard lock(record.mutex());
  // Uses locked() because get() would lock the same mutex again, which a std::mutex doesn't allow.
  // The patch goes onto a copy, so each early return leaves the settings in memory as they were.
  AppSettings next = record.locked();
  if (patch.auto_update) next.auto_update = *patch.auto_update;
  if (patch.channel) next.channel = *patch.channel;
  if (patch.gpu) next.gpu = *patch.gpu;
  if (patch.capture_hidden) next.capture_hidden = *patch.capture_hidden;
  if (patch.channel && !known_channel(*patch.channel)) return fail(CommandError::message(std::string(kChannelSentence)));
  // Saving it would promise a protection no window gets, and every start would log its failure.
  if (patch.capture_hidden == true && !kCapturePrivacyAvailable)
    return fail(CommandError::message(std::string(kCaptureUnavailable)));

  auto dir = ensure_data_dir(app);
  if (!dir) return fail(dir.error());
  auto text = to_pretty(next.to_json());
  if (!text) return fail(CommandError::app_files(text.error()));
  const auto path = *dir / kSettingsFile;
  auto written = write_file(path, *text);
  if (!written) return fail(CommandError::app_files(written.error().text()));
  record.set_locked(next);
  return next;
}

}  // namespace hx
