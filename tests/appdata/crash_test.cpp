// The real harness program, twenty of them writing the same keys at once, killed with SIGKILL:
// afterwards every value file holds one whole value, the one before or one of the new ones.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "data_home.hpp"

extern char** environ;

namespace {

using hx::Json;
using namespace hx::test;

constexpr int kWriters = 20;
constexpr int kKeys = 20;
constexpr size_t kValueBytes = 96 * 1024;

std::string key_of(int k) { return "hx.crash" + std::to_string(k); }

// A value that names its key, writer and round, repeated to a fixed size: any mix of two values
// differs from both.
std::string value_of(int k, int writer, int round) {
  const std::string head = "key " + std::to_string(k) + " writer " + std::to_string(writer) + " round " +
                           std::to_string(round) + "|";
  std::string out;
  while (out.size() < kValueBytes) out += head;
  out.resize(kValueBytes);
  return out;
}

bool whole_value_of(int k, const std::string& text) {
  int key = -1, writer = -1, round = -1;
  if (std::sscanf(text.c_str(), "key %d writer %d round %d|", &key, &writer, &round) != 3) return false;
  return key == k && text == value_of(k, writer, round);
}

struct Writer {
  pid_t pid = -1;
  int socket = -1;
  std::thread feeder;
};

// One halvetrix-harness fed data_write lines until it dies.
Writer start_writer(const std::string& program, int w) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  Writer out;
  int rc = ::posix_spawn(&out.pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn: " + std::string(std::strerror(rc)));
  out.socket = sv[0];
  out.feeder = std::thread([fd = sv[0], w] {
    for (int round = 0;; ++round) {
      const int k = (w + round) % kKeys;
      Json line = {{"call", "data_write"}, {"args", {{"key", key_of(k)}, {"value", value_of(k, w, round)}}}};
      std::string text = line.dump() + "\n";
      for (size_t sent = 0; sent < text.size();) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the process is gone
        sent += static_cast<size_t>(n);
      }
    }
  });
  return out;
}

TEST(ValueStoreCrash, AKillMidWriteLeavesEveryValueWhole) {
  const std::string program = HX_BINARY_DIR "/tests/halvetrix-harness";
  ASSERT_TRUE(std::filesystem::exists(program)) << "build halvetrix-harness first: " << program;
  TempHome home;
  home.apply();
  const auto values = home.data_dir() / "data";
  {
    Harness h;
    for (int k = 0; k < kKeys; ++k)
      ASSERT_EQ(ok_of(h.call("data_write", {{"key", key_of(k)}, {"value", value_of(k, 99, 0)}})), "null");
  }
  std::mt19937 random(std::random_device{}());
  size_t left_temporaries = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<Writer> writers;
    for (int w = 0; w < kWriters; ++w) writers.push_back(start_writer(program, w));
    // Kill once the writers are well under way (some value has changed), at a random moment.
    std::vector<std::string> before;
    for (int k = 0; k < kKeys; ++k) before.push_back(slurp(values / (key_of(k) + ".txt")));
    auto changed = [&] {
      for (int k = 0; k < kKeys; ++k)
        if (slurp(values / (key_of(k) + ".txt")) != before[k]) return true;
      return false;
    };
    for (int i = 0; i < 3000 && !changed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Otherwise the kill would land before any write and show nothing.
    EXPECT_TRUE(changed()) << "round " << round << ": no writer got under way";
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 400)(random)));
    for (auto& w : writers) ::kill(w.pid, SIGKILL);
    for (auto& w : writers) {
      int status = 0;
      ::waitpid(w.pid, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer " << w.pid << " was still running";
      w.feeder.join();
      ::close(w.socket);
    }

    for (const auto& name : listing(values)) {
      if (name.ends_with(".tmp")) {
        ++left_temporaries;
        continue;
      }
      ASSERT_TRUE(name.ends_with(".txt")) << name;
      const int k = std::stoi(name.substr(8, name.size() - 12));
      EXPECT_TRUE(whole_value_of(k, slurp(values / name))) << "round " << round << ": " << name << " holds a mix";
    }
  }
  Harness after;
  auto all = after.call("data_read_all").value;
  ASSERT_EQ(all.size(), static_cast<size_t>(kKeys));
  for (int k = 0; k < kKeys; ++k) EXPECT_TRUE(whole_value_of(k, all.at(key_of(k)).get<std::string>())) << k;
  // Temporary files left by the kill are never read as values.
  RecordProperty("left_temporaries", static_cast<int>(left_temporaries));
  std::printf("[crash] %zu temporary files were left by the kills\n", left_temporaries);
}

}  // namespace
