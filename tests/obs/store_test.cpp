#include <gtest/gtest.h>

#include "auth/keyring_session.hpp"

#include <fstream>
#include <map>
#include <set>

#include "auth/secrets.hpp"
#include "lib/files.hpp"
#include "obs/store.hpp"
#include "temp_home.hpp"

namespace {

using hx::obs::FileObsStore;
using hx::obs::ObsSettings;
using hx::obs::parse_obs_settings;

TEST(ObsStore, SettingsFileIsReadLeniently) {
  const char* defaults = R"({"host":"127.0.0.1","port":4455,"autoConnect":false})";
  struct Case {
    const char* file;
    const char* settings;
  } cases[] = {
      {R"({"host":"10.0.0.5"})", R"({"host":"10.0.0.5","port":4455,"autoConnect":false})"},
      {R"({"host":"obs.local","port":4456,"autoConnect":true,"theme":"dark"})", R"({"host":"obs.local","port":4456,"autoConnect":true})"},
      {R"(["10.0.0.7",4457,true])", R"({"host":"10.0.0.7","port":4457,"autoConnect":true})"},
      {R"(["10.0.0.7"])", R"({"host":"10.0.0.7","port":4455,"autoConnect":false})"},
      {R"({"port":70000})", defaults},
      {R"({"port":-1})", defaults},
      {R"({"port":"4455"})", defaults},
      {R"({"host":null})", defaults},
      {R"({"host":"a","host":"b"})", defaults},
      {R"({"host":"a"} x)", defaults},
      {R"(["a",1,true,4])", defaults},
      {"\"text\"", defaults},
      {"", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_obs_settings(c.file).to_json().dump(), c.settings) << c.file;
}

TEST(ObsStore, WritesSettingsAndKeepsThePasswordWithItsAddress) {
  if (hx::test::ran_in_keyring_session()) return;
  hx::test::TempHome home;
  home.apply();
  hx::secret_delete("obs-password");
  hx::secret_delete("obs-password-address");
  const auto file = home.path() / "nested/folder/obs.json";
  FileObsStore store(file);
  EXPECT_EQ(store.load_settings(), ObsSettings{});

  ASSERT_TRUE(store.save_settings({"10.0.0.5", 4460, true}));
  EXPECT_EQ(hx::read_file(file).value(), "{\n  \"host\": \"10.0.0.5\",\n  \"port\": 4460,\n  \"autoConnect\": true\n}");
  EXPECT_FALSE(hx::test::holds_write_temporary(file.parent_path()));
  EXPECT_EQ(store.load_settings(), (ObsSettings{"10.0.0.5", 4460, true}));

  // A folder where the file should be: the write fails, says why, and leaves no temporary file.
  FileObsStore blocked(home.path() / "nested");
  auto refused = blocked.save_settings({"x", 1, true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (home.path() / "nested").string() + ": Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "nested"));
  EXPECT_FALSE(hx::test::holds_write_temporary(home.path()));

  EXPECT_EQ(store.load_password(), std::nullopt);
  store.save_password(std::string("s3cret"), "OBS.local", 4460);
  EXPECT_EQ(store.load_password(), "s3cret");
  EXPECT_EQ(store.load_password_for("obs.LOCAL", 4460), "s3cret");
  EXPECT_EQ(store.load_password_for("obs.local", 4461), std::nullopt);
  EXPECT_EQ(store.load_password_for("10.0.0.5", 4460), std::nullopt);

  // A password without its address item is used for no address, not even the one in obs.json.
  hx::secret_delete("obs-password-address");
  EXPECT_EQ(store.load_password_for("10.0.0.5", 4460), std::nullopt);
  EXPECT_EQ(store.load_password_for("obs.local", 4460), std::nullopt);
  EXPECT_EQ(store.load_password(), std::nullopt);

  // An empty item, written by anything else, counts as no password.
  ASSERT_TRUE(hx::secret_set("obs-password", ""));
  EXPECT_EQ(store.load_password(), std::nullopt);
  EXPECT_EQ(store.load_password_for("10.0.0.5", 4460), std::nullopt);

  store.save_password(std::string(), "10.0.0.5", 4460);
  EXPECT_EQ(hx::secret_get("obs-password"), std::nullopt);
  EXPECT_EQ(hx::secret_get("obs-password-address"), std::nullopt);
  EXPECT_EQ(hx::read_file(file).value().find("s3cret"), std::string::npos);
}

// A keyring of our own that fails the writes a case names, to see what a half-done save leaves.
struct FlakyKeyring {
  // The process ending: the write of `killed_at` never happens, and nothing after it either.
  struct Killed {};
  std::map<std::string, std::string, std::less<>> items;
  std::set<std::string, std::less<>> failing;
  std::string killed_at;
  hx::obs::SecretItems items_view() {
    return {[this](std::string_view k) -> std::optional<std::string> {
              auto it = items.find(k);
              return it == items.end() ? std::nullopt : std::optional(it->second);
            },
            [this](std::string_view k, std::string_view v) {
              if (k == killed_at) throw Killed{};
              if (failing.count(k)) return false;
              items.insert_or_assign(std::string(k), std::string(v));
              return true;
            },
            [this](std::string_view k) { items.erase(std::string(k)); }};
  }
};

TEST(ObsStore, PasswordAndAddressAreSavedTogether) {
  struct Case {
    const char* failing;  // the item whose write fails while saving B's password
    std::optional<std::string> for_a, for_b;
  } cases[] = {
      {"", std::nullopt, "pw-b"},
      {"obs-password-address", std::nullopt, std::nullopt},
      {"obs-password", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    FlakyKeyring keyring;
    FileObsStore store(std::nullopt, keyring.items_view());
    store.save_password(std::string("pw-a"), "10.0.0.1", 4455);
    ASSERT_EQ(store.load_password_for("10.0.0.1", 4455), "pw-a");
    keyring.failing.insert(c.failing);
    store.save_password(std::string("pw-b"), "10.0.0.2", 4455);
    EXPECT_EQ(store.load_password_for("10.0.0.1", 4455), c.for_a);
    EXPECT_EQ(store.load_password_for("10.0.0.2", 4455), c.for_b);
    EXPECT_EQ(store.load_password().has_value(), c.for_b.has_value());
    if (!c.for_b) {
      EXPECT_TRUE(keyring.items.empty()) << "a failed save leaves neither item";
    }
  }
}

// A new address and its password saved while the process is killed between two writes: the
// next run finds no password, or the new one for the new address, never the old password bound
// to the new address.
TEST(ObsStore, AKillWhileSavingNeverBindsTheOldPasswordToTheNewAddress) {
  for (const char* killed_at : {"obs-password-address", "obs-password"}) {
    SCOPED_TRACE(killed_at);
    FlakyKeyring keyring;
    FileObsStore store(std::nullopt, keyring.items_view());
    store.save_password(std::string("pw-a"), "10.0.0.1", 4455);
    keyring.killed_at = killed_at;
    EXPECT_THROW(store.save_password(std::string("pw-b"), "10.0.0.2", 4455), FlakyKeyring::Killed);
    keyring.killed_at.clear();
    FileObsStore next_run(std::nullopt, keyring.items_view());
    EXPECT_EQ(next_run.load_password_for("10.0.0.2", 4455), std::nullopt);
    EXPECT_EQ(next_run.load_password_for("10.0.0.1", 4455), std::nullopt);
    EXPECT_EQ(next_run.load_password(), std::nullopt);
  }
}

}  // namespace
