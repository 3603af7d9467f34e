// Runs the current test again in a child process with its own D-Bus session, an unlocked
// gnome-keyring (a real Secret Service) and a temporary home, so that tests of stored secrets
// never touch the keyring of whoever runs them. In a test body:
//   if (hx::test::ran_in_keyring_session()) return;
// The parent checks the child's result; the child goes on with the test.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "temp_home.hpp"

namespace hx::test {

inline bool in_keyring_session() { return std::getenv("HX_KEYRING_CHILD") != nullptr; }

inline bool ran_in_keyring_session() {
  if (in_keyring_session()) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  TempHome home;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string cmd =
      home.env() + " HX_KEYRING_CHILD=1 dbus-run-session -- sh -c "
      "'eval \"$(printf pw | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null; exec \"$0\" \"$@\"' '" +
      self + "' --gtest_filter='" + name + "' 2>&1";
  auto run = [&](std::string& out) {
    out.clear();
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = ::pclose(p);
    return WEXITSTATUS(status) == 0 && out.find("[  PASSED  ] 1 test") != std::string::npos;
  };
  // A fresh session bus and keyring daemon can fail to come up in time on a machine running many
  // suites at once; a second session tells that apart from a fault of the test, which fails again.
  std::string first, second;
  if (run(first)) return true;
  EXPECT_TRUE(run(second)) << first << "\n--- and again, in a second session ---\n" << second;
  return true;
}

}  // namespace hx::test
