#include "obs/store.hpp"

#include "auth/secrets.hpp"
#include "lib/files.hpp"

namespace hx::obs {

namespace {

// The address a password belongs to: host (trimmed, ASCII letters in lower case) and port.
std::string address_key(std::string_view host, uint16_t port) {
  std::string out;
  for (char c : host) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out + " " + std::to_string(port);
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
  const int64_t port = r.integer("port", s.port);
  s.auto_connect = r.flag("autoConnect", s.auto_connect);
  if (!r.ok() || port < 0 || port > 65535) return {};
  s.port = static_cast<uint16_t>(port);
  return s;
}

ObsSettings FileObsStore::load_settings() {
  if (!path_) return {};
  auto text = read_file(*path_);
  return text ? parse_obs_settings(*text) : ObsSettings{};
}

void FileObsStore::save_settings(const ObsSettings& settings) {
  if (!path_) return;
  auto text = to_pretty(settings.to_json());
  if (!text) return;
  if (!create_private_dirs(path_->parent_path())) return;
  auto temp = *path_;
  temp.replace_extension("json.tmp");
  (void)write_atomic_via(*path_, temp, *text);
}

std::optional<std::string> FileObsStore::load_password() {
  auto password = secret_get(kPasswordKey);
  if (!password || password->empty()) return std::nullopt;
  return password;
}

std::optional<std::string> FileObsStore::load_password_for(std::string_view host, uint16_t port) {
  auto password = load_password();
  if (!password) return std::nullopt;
  // A password stored without its address belongs to the address in obs.json.
  std::string saved_for;
  if (auto address = secret_get(kPasswordAddressKey)) {
    saved_for = *address;
  } else {
    const ObsSettings s = load_settings();
    saved_for = address_key(s.host, s.port);
  }
  if (saved_for != address_key(host, port)) return std::nullopt;
  return password;
}

void FileObsStore::save_password(const std::optional<std::string>& password, std::string_view host, uint16_t port) {
  if (!password || password->empty()) {
    secret_delete(kPasswordKey);
    secret_delete(kPasswordAddressKey);
    return;
  }
  if (secret_set(kPasswordKey, *password)) (void)secret_set(kPasswordAddressKey, address_key(host, port));
}

}  // namespace hx::obs
