// Programs run beside a benchmark, Node programs of bench/ among them.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace hx::bench {

// A program run beside a benchmark: its stdin and stdout are pipes; it is ended by its pid (stdin
// closed first, then SIGTERM) when the object goes. `env` adds or replaces environment entries.
class Child {
 public:
  explicit Child(std::vector<std::string> words, const std::vector<std::string>& env = {}) {
    int in[2], out[2];
    // Close-on-exec, so a child started later does not hold this one's stdin open (dup2 gives
    // the child its own ends without the flag).
    if (words.empty() || ::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
        return entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      });
      if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, words[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = ::fdopen(out[0], "r");
  }
  ~Child() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stdout_) std::fclose(stdout_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Closes its stdin (a program that reads lines then ends) and waits for it to end.
  void finish() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  bool started() const { return pid_ > 0 && stdout_; }

  // One line to its stdin (the line break is added).
  bool send_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(stdin_, rest.data(), rest.size());
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next line it prints, without its line break; nothing at its end.
  std::optional<std::string> read_line() {
    std::string line;
    int c;
    while ((c = std::fgetc(stdout_)) != EOF) {
      if (c == '\n') return line;
      line += static_cast<char>(c);
    }
    return std::nullopt;
  }
  // Reads lines until one starts with `prefix`; the rest of that line.
  std::optional<std::string> wait_for(std::string_view prefix) {
    while (auto line = read_line())
      if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::FILE* stdout_ = nullptr;
};

// A Node program of bench/.
class NodeChild : public Child {
 public:
  // `script` is a file name in bench/; `args` follow it on the command line.
  NodeChild(const std::string& script, const std::vector<std::string>& args = {})
      : Child(words_for(script, args)) {}

 private:
  static std::vector<std::string> words_for(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> words{"node", std::string(HX_BENCH_DIR) + "/" + script};
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }
};

}  // namespace hx::bench
