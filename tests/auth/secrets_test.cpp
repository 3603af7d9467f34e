// The secret store against a real Secret Service: each case re-runs this test binary inside its
// own D-Bus session with an unlocked gnome-keyring and a temporary home, or with no bus at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gio/gio.h>

#include <atomic>
#include <thread>

#include "auth/secrets.hpp"
#include "temp_home.hpp"

namespace {

bool child() { return std::getenv("HX_SECRETS_CHILD") != nullptr; }

// Runs the tests named by `filter` in a child process with `env_prefix`; its exit status and output.
std::pair<int, std::string> run_child(const std::string& filter, const std::string& wrapper) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string cmd = wrapper + " '" + self + "' --gtest_filter='" + filter + "' 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  return {WEXITSTATUS(status), out};
}

// The child's own D-Bus session with an unlocked gnome-keyring (a real Secret Service).
std::string keyring_wrapper(const hx::test::TempHome& home) {
  return home.env() + " HX_SECRETS_CHILD=1 dbus-run-session -- sh -c "
                      "'eval \"$(printf pw | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null; exec \"$0\" \"$@\"'";
}

// No session bus at all: the secrets of the run stay in memory.
std::string no_bus_wrapper(const hx::test::TempHome& home) {
  return "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY " + home.env() + " HX_SECRETS_CHILD=1";
}

std::string all_files_text(const std::filesystem::path& dir) {
  std::string all;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

// In the child: the three operations and their edge cases.
TEST(SecretsChild, SetGetDelete) {
  if (!child()) GTEST_SKIP() << "runs inside its own session";
  ASSERT_EQ(hx::secret_get("refresh-token"), std::nullopt);
  ASSERT_TRUE(hx::secret_set("refresh-token", "s3cret-value-9731"));
  EXPECT_EQ(hx::secret_get("refresh-token"), "s3cret-value-9731");
  ASSERT_TRUE(hx::secret_set("refresh-token", "replaced-4412"));
  EXPECT_EQ(hx::secret_get("refresh-token"), "replaced-4412");
  // Keys never share an item.
  ASSERT_TRUE(hx::secret_set("light:a", "one"));
  ASSERT_TRUE(hx::secret_set("light:b", "two"));
  EXPECT_EQ(hx::secret_get("light:a"), "one");
  EXPECT_EQ(hx::secret_get("light:b"), "two");
  // An empty text counts as no value.
  ASSERT_TRUE(hx::secret_set("obs-password", ""));
  EXPECT_EQ(hx::secret_get("obs-password"), std::nullopt);
  hx::secret_delete("refresh-token");
  hx::secret_delete("refresh-token");
  EXPECT_EQ(hx::secret_get("refresh-token"), std::nullopt);
}

TEST(Secrets, ThroughARealSecretService) {
  if (child()) GTEST_SKIP();
  hx::test::TempHome home;
  auto [status, out] = run_child("SecretsChild.*", keyring_wrapper(home));
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  // No stray diagnostic, and no file in the home holds a secret in the clear (the keyring's own
  // file is encrypted with its password).
  EXPECT_EQ(out.find("[secrets]"), std::string::npos) << out;
  EXPECT_EQ(all_files_text(home.path()).find("s3cret"), std::string::npos);
}

TEST(Secrets, WithoutABusTheyLiveInMemoryOnly) {
  if (child()) GTEST_SKIP();
  hx::test::TempHome home;
  auto [status, out] = run_child("SecretsChild.*", no_bus_wrapper(home));
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[secrets] no Secret Service is running"), std::string::npos) << out;
  EXPECT_EQ(all_files_text(home.path()).find("s3cret"), std::string::npos);
  EXPECT_EQ(all_files_text(home.path()).find("replaced-4412"), std::string::npos);
}

// In the child: a prefix takes every item whose key begins with it, and nothing else.
TEST(SecretsPrefixChild, RemovesTheItemsOfOnePrefix) {
  if (!child()) GTEST_SKIP() << "runs inside its own session";
  for (const char* key : {"plugin.my-bot.api_key", "plugin.my-bot.token", "plugin.my-bot-2.api_key", "refresh-token"})
    ASSERT_TRUE(hx::secret_set(key, std::string("value of ") + key));
  hx::secret_delete_prefix("plugin.my-bot.");
  EXPECT_EQ(hx::secret_get("plugin.my-bot.api_key"), std::nullopt);
  EXPECT_EQ(hx::secret_get("plugin.my-bot.token"), std::nullopt);
  EXPECT_EQ(hx::secret_get("plugin.my-bot-2.api_key"), "value of plugin.my-bot-2.api_key");
  EXPECT_EQ(hx::secret_get("refresh-token"), "value of refresh-token");
  hx::secret_delete_prefix("plugin.nobody.");
}

TEST(Secrets, APrefixIsRemovedFromTheKeyringAndFromMemory) {
  if (child()) GTEST_SKIP();
  hx::test::TempHome home;
  for (const std::string& wrapper : {keyring_wrapper(home), no_bus_wrapper(home)}) {
    auto [status, out] = run_child("SecretsPrefixChild.*", wrapper);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    EXPECT_EQ(out.find("[secrets] could not"), std::string::npos) << out;
  }
}

// In the child: with the keyring locked, a plugin's items can't be removed, and that is said.
TEST(SecretsLockedChild, ALockedKeyringKeepsItsItemsAndSaysSo) {
  if (!child()) GTEST_SKIP() << "runs inside its own session";
  ASSERT_TRUE(hx::secret_set("plugin.my-bot.api_key", "locked-away-5521"));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  const char* collections[] = {"/org/freedesktop/secrets/aliases/default"};
  GVariant* locked = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
      g_variant_new("(^ao)", collections), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(locked, nullptr);
  g_variant_unref(locked);
  g_object_unref(bus);
  hx::secret_delete_prefix("plugin.my-bot.");
}

TEST(Secrets, ALockedKeyringsItemsAreNotRemovedSilently) {
  if (child()) GTEST_SKIP();
  hx::test::TempHome home;
  auto [status, out] = run_child("SecretsLockedChild.*", keyring_wrapper(home));
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_NE(out.find("[secrets] could not delete 'plugin.my-bot.api_key': the keyring is locked"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("locked-away-5521"), std::string::npos) << out;
}

// A Secret Service on the session bus whose every call fails with a plain G_IO_ERROR_FAILED, the
// error a missing bus gives too. No real service can be made to fail on demand.
class FailingSecretService {
 public:
  FailingSecretService() {
    thread_ = std::thread([this] { serve(); });
    while (!ready_) std::this_thread::yield();
  }
  ~FailingSecretService() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Secret.Service'>"
      "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
      "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
      "<method name='SearchItems'><arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/>"
      "<arg type='ao' direction='out'/></method>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation* call, gpointer) {
    g_dbus_method_invocation_return_error_literal(call, G_IO_ERROR, G_IO_ERROR_FAILED, "the service broke");
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/secrets", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    loop_ = g_main_loop_new(context, FALSE);
    ready_ = true;
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> ready_{false};
};

TEST(SecretsFailingServiceChild, OneFailedCallIsThatCallsFailure) {
  if (!child()) GTEST_SKIP() << "runs inside its own session";
  FailingSecretService service;
  auto saved = hx::secret_set("refresh-token", "s3cret-value-9731");
  ASSERT_FALSE(saved.ok()) << "a failed save is not reported as saved";
  EXPECT_EQ(saved.error().rfind("Couldn't save your sign-in to this computer's credential store: ", 0), 0u) << saved.error();
  EXPECT_EQ(hx::secret_get("refresh-token"), std::nullopt);
}

TEST(Secrets, AFailingSecretServiceKeepsNothingInMemory) {
  if (child()) GTEST_SKIP();
  hx::test::TempHome home;
  std::string wrapper = home.env() + " HX_SECRETS_CHILD=1 dbus-run-session --";
  auto [status, out] = run_child("SecretsFailingServiceChild.*", wrapper);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_EQ(out.find("[secrets] no Secret Service is running"), std::string::npos) << out;
  EXPECT_NE(out.find("[secrets] could not read 'refresh-token': the service broke"), std::string::npos) << out;
}

}  // namespace
