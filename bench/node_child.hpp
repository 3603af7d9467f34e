// A Node program of bench/ run beside a benchmark: its stdin and stdout are pipes, it is ended by
// its pid (stdin closed first, then SIGTERM) when the object goes.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace hx::bench {

class NodeChild {
 public:
  // `script` is a file name in bench/; `args` follow it on the command line.
  NodeChild(const std::string& script, const std::vector<std::string>& args = {}) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string path = std::string(HX_BENCH_DIR) + "/" + script;
    std::vector<std::string> words{"node", path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = ::fdopen(out[0], "r");
  }
  ~NodeChild() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stdout_) std::fclose(stdout_);
  }
  NodeChild(const NodeChild&) = delete;
  NodeChild& operator=(const NodeChild&) = delete;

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

}  // namespace hx::bench
