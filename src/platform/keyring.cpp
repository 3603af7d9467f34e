/*
 * Stores, reads, deletes and lists text items in the Secret Service. Reading, writing and deleting
 * use libsecret's blocking calls with one shared schema, while the listing speaks D-Bus directly.
 * Failures are turned into a KeyringError by error_of, which may itself query the session bus, so
 * that callers can tell an absent keyring from a single failed call. Owned errors, replies and
 * passwords sit in unique_ptr types with the matching release function, so early returns free
 * them.
 */
#include "platform/keyring.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string_view>
#include <vector>

namespace hx {

namespace {

// With DONT_MATCH_NAME a lookup compares only the attributes, so an item stored under another
// schema name is found too if its service and account match. The null entry ends the attribute
// list. The schema is static because callers get a pointer to it.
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

// secret_password_free wipes the text before releasing it, which a plain g_free wouldn't do.
struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

constexpr const char* kServiceName = "org.freedesktop.secrets";

// A session bus is there, and the Secret Service's name is owned or can be started on it.
bool secret_service_reachable() {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  // The error is adopted only after the call, because the call is what fills raw. The same order
  // is kept throughout; unique_ptr skips its deleter when no error was set.
  ErrorPtr err(raw);
  if (!bus) return false;
  // Returns null when the call fails, which the tests below take as "no" to that question. GLib
  // checks the reply against `type`, so the unpacking can rely on its shape. The call takes over
  // the floating `args`, so they aren't freed here.
  const auto ask = [&](const char* method, GVariant* args, const GVariantType* type) {
    GError* failed = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", method, args, type,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failed));
    ErrorPtr owned(failed);
    return reply;
  };
  if (auto owned = ask("NameHasOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"))) {
    gboolean has = FALSE;
    g_variant_get(owned.get(), "(b)", &has);
    if (has) return true;
  }
  // No owner only means that the service isn't running now; the bus may still be able to start it
  // on demand, and that counts as reachable.
  if (auto names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
    VariantPtr list(g_variant_get_child_value(names.get(), 0));
    const gchar** all = g_variant_get_strv(list.get(), nullptr);
    bool found = false;
    for (const gchar** n = all; n && *n && !found; ++n) found = std::string_view(*n) == kServiceName;
    // g_variant_get_strv allocates just the array; the strings belong to `list`. Hence g_free and
    // not g_strfreev, which would free the strings as well.
    g_free(all);
    if (found) return true;
  }
  return false;
}

// Copies the message, so the caller may free `e` afterwards. A null `e` gives a generic text with
// unavailable false. For other errors the bus is asked only when the code itself doesn't settle
// it: a timeout while the service's name is owned stays unavailable = false, and the same error
// with no session bus becomes true.
KeyringError error_of(const GError* e) {
  KeyringError out{e ? e->message : "unknown keyring error", false};
  if (!e) return out;
  // The bus says the service is missing or can't be started: none is here.
  const bool no_service =
      (e->domain == G_DBUS_ERROR &&
       (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
        e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || e->code == G_DBUS_ERROR_SPAWN_FAILED)) ||
      e->domain == G_SPAWN_ERROR;
  // Anything else may be one call failing: only when the bus itself, or the service on it, can't
  // be found is it "no Secret Service" (no bus at all comes as a plain G_IO_ERROR_FAILED).
  out.unavailable = no_service || !secret_service_reachable();
  return out;
}

}  // namespace

Outcome<std::optional<std::string>, KeyringError> keyring_read(std::string_view service, std::string_view account) {
  // The views need not end in a NUL, which the C calls require, hence the copies.
  const std::string s(service), a(account);
  GError* raw = nullptr;
  // Attributes are passed as name and value pairs closed by a null; without that null the variadic
  // call would read on past its arguments.
  PasswordPtr text(secret_password_lookup_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr));
  ErrorPtr err(raw);
  // The error is tested first because a null text comes back both for a failure and for an item
  // that doesn't exist.
  if (err) return fail(error_of(err.get()));
  if (!text) return std::optional<std::string>();
  return std::optional<std::string>(std::string(text.get()));
}

Outcome<Unit, KeyringError> keyring_write(std::string_view service, std::string_view account, std::string_view text) {
  const std::string s(service), a(account), t(text);
  // The label is only what keyring tools show to people; lookups go by the attributes.
  const std::string label = s + " " + a;
  GError* raw = nullptr;
  // An item already in the default collection with the same attributes is updated, so writing
  // twice leaves one item.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), t.c_str(), nullptr, &raw,
                                           "service", s.c_str(), "account", a.c_str(), nullptr);
  ErrorPtr err(raw);
  if (!ok || err) return fail(error_of(err.get()));
  return Unit{};
}

Outcome<Unit, KeyringError> keyring_delete(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* raw = nullptr;
  // The result is ignored on purpose: it is FALSE also when nothing matched, and only an error
  // counts as failure.
  secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
  ErrorPtr err(raw);
  if (err) return fail(error_of(err.get()));
  return Unit{};
}

// Asked of the service over D-Bus itself: libsecret's search builds an item object for each
// result and leaks a little of each.
Outcome<std::vector<KeyringAccount>, KeyringError> keyring_accounts(std::string_view service) {
  const std::string s(service);
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr err(raw);
  if (!bus) return fail(error_of(err.get()));
  auto call = [&](const char* path, const char* interface, const char* method, GVariant* args,
                  const GVariantType* type) -> Outcome<VariantPtr, KeyringError> {
    GError* failed = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus.get(), kServiceName, path, interface, method, args, type,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failed));
    ErrorPtr owned(failed);
    if (!reply) return fail(error_of(owned.get()));
    return reply;
  };
  // g_variant_new consumes the builder and the call consumes the resulting variant, so neither
  // needs clearing. Searching by service alone matches items whatever their account.
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", s.c_str());
  auto found = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                    g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"));
  if (!found) return fail(found.error());
  std::vector<KeyringAccount> accounts;
  for (gsize list = 0; list < 2; ++list) {  // the unlocked items, then the locked ones
    VariantPtr paths(g_variant_get_child_value(found->get(), list));
    GVariantIter it;
    g_variant_iter_init(&it, paths.get());
    const gchar* path = nullptr;
    // "&o" lends the path without copying it, so it is valid only while `paths` lives and must not
    // be freed.
    while (g_variant_iter_next(&it, "&o", &path)) {
      auto read = call(path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"));
      if (!read) continue;  // gone since the search
      // Properties.Get wraps its answer in a variant: the "(v)" reply holds a box, and the box
      // holds the a{ss} dictionary.
      VariantPtr boxed(g_variant_get_child_value(read->get(), 0));
      VariantPtr dict(g_variant_get_variant(boxed.get()));
      const gchar* account = nullptr;
      // An item without an account attribute is left out. "&s" points into `dict`, and building
      // the KeyringAccount copies the text before `dict` is released.
      if (g_variant_is_of_type(dict.get(), G_VARIANT_TYPE("a{ss}")) && g_variant_lookup(dict.get(), "account", "&s", &account))
        accounts.push_back({account, list == 1});
    }
  }
  return accounts;
}

}  // namespace hx
