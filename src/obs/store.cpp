/*
 * Keeps the OBS connection settings as JSON on disk and the password as a pair of keyring items.
 * Loading settings passes the file's text through a lenient parser, so a caller gets a usable
 * record either way, while saving reports the first step that failed. Saving and loading a
 * password build the address with the same helper, so the stored text can be compared directly.
 */
#include "obs/store.hpp"

#include "auth/secrets.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"

namespace hx::obs {

namespace {

// The address a password belongs to: host (trimmed, ASCII letters in lower case) and port.
std::string address_key(std::string_view host, uint16_t port) {
  return ascii_lower(host) + " " + std::to_string(port);
}

}  // namespace

Json ObsSettings::to_json() const {
  Json j = Json::object();
  j["host"] = host;
  j["port"] = port;
  j["autoConnect"] = auto_connect;
  return j;
}

ObsSettings parse_obs_settings(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed || !(parsed->is_object() || parsed->is_array())) return {};
  RecordReader r(*parsed, "struct ObsSettings", {"host", "port", "autoConnect"});
  ObsSettings s;
  s.host = r.text("host", s.host);
  // Read as 64 bits and checked before narrowing: 70000 cast straight to 16 bits would turn into
  // port 4464.
  const int64_t port = r.integer("port", s.port);
  s.auto_connect = r.flag("autoConnect", s.auto_connect);
  // One bad field discards the others too, so a good host is never paired with a default port that
  // stands in for a bad one.
  if (!r.ok() || port < 0 || port > 65535) return {};
  s.port = static_cast<uint16_t>(port);
  return s;
}

ObsSettings FileObsStore::load_settings() {
  if (!path_) return {};
  auto text = read_file(*path_);
  return text ? parse_obs_settings(*text) : ObsSettings{};
}

Outcome<Unit, std::string> FileObsStore::save_settings(const ObsSettings& settings) {
  if (!path_) return fail(std::string("there is no data folder to keep obs.json in"));
  // The text is complete before any folder or file is touched, so a record that can't be written
  // as JSON changes nothing on disk.
  auto text = to_pretty(settings.to_json());
  if (!text) return fail(text.error());
  if (auto made = create_private_dirs(path_->parent_path()); !made) return fail(made.error());
  if (auto written = write_file(*path_, *text); !written) return fail(written.error().text());
  return Unit{};
}

SecretItems SecretItems::keyring() {
  return {[](std::string_view key) { return secret_get(key); },
          [](std::string_view key, std::string_view text) { return static_cast<bool>(secret_set(key, text)); },
          [](std::string_view key) { secret_delete(key); }};
}

std::optional<std::string> FileObsStore::load_password() {
  auto password = secrets_.get(kPasswordKey);
  if (!password || password->empty()) return std::nullopt;
  // Just the presence of the address is checked here; whether it matches is for load_password_for.
  if (!secrets_.get(kPasswordAddressKey)) return std::nullopt;
  return password;
}

std::optional<std::string> FileObsStore::load_password_for(std::string_view host, uint16_t port) {
  auto password = secrets_.get(kPasswordKey);
  if (!password || password->empty()) return std::nullopt;
  const auto saved_for = secrets_.get(kPasswordAddressKey);
  if (!saved_for || *saved_for != address_key(host, port)) return std::nullopt;
  return password;
}

void FileObsStore::save_password(const std::optional<std::string>& password, std::string_view host, uint16_t port) {
  // The old password goes first: a process ended between the writes below then leaves no
  // password, never the old one bound to the new address.
  secrets_.remove(kPasswordKey);
  // The && chain stops at the first failure, so the password is not written unless its address was
  // stored.
  const bool saved = password && !password->empty() && secrets_.set(kPasswordAddressKey, address_key(host, port)) &&
                     secrets_.set(kPasswordKey, *password);
  if (saved) return;
  // Nothing, or a half-written pair that could send one server's password to another.
  secrets_.remove(kPasswordKey);
  secrets_.remove(kPasswordAddressKey);
}

}  // namespace hx::obs
