#include "platform/keyring.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace hx {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.halvetrix.desktop.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

KeyringError error_of(const GError* e) {
  KeyringError out{e ? e->message : "unknown keyring error", false};
  if (!e) return out;
  // No session bus, no Secret Service on it, or a bus that can't be started.
  out.unavailable = (e->domain == G_DBUS_ERROR &&
                     (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                      e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || e->code == G_DBUS_ERROR_SPAWN_FAILED ||
                      e->code == G_DBUS_ERROR_FILE_NOT_FOUND || e->code == G_DBUS_ERROR_NO_SERVER)) ||
                    (e->domain == G_IO_ERROR &&
                     (e->code == G_IO_ERROR_NOT_FOUND || e->code == G_IO_ERROR_FAILED ||
                      e->code == G_IO_ERROR_CONNECTION_REFUSED)) ||
                    (e->domain == G_SPAWN_ERROR);
  return out;
}

}  // namespace

Outcome<std::optional<std::string>, KeyringError> keyring_read(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* raw = nullptr;
  PasswordPtr text(secret_password_lookup_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr));
  ErrorPtr err(raw);
  if (err) return fail(error_of(err.get()));
  if (!text) return std::optional<std::string>();
  return std::optional<std::string>(std::string(text.get()));
}

Outcome<Unit, KeyringError> keyring_write(std::string_view service, std::string_view account, std::string_view text) {
  const std::string s(service), a(account), t(text);
  const std::string label = s + " " + a;
  GError* raw = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), t.c_str(), nullptr, &raw,
                                           "service", s.c_str(), "account", a.c_str(), nullptr);
  ErrorPtr err(raw);
  if (!ok || err) return fail(error_of(err.get()));
  return Unit{};
}

Outcome<Unit, KeyringError> keyring_delete(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* raw = nullptr;
  secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
  ErrorPtr err(raw);
  if (err) return fail(error_of(err.get()));
  return Unit{};
}

}  // namespace hx
