// The application handle every command body, task and hook receives: the state registry, the
// shell, the runtime, the compiled configuration, the clock and the folders. It lives for the
// whole process, so holding a reference to it is always safe.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/shell.hpp"
#include "state/registry.hpp"

namespace hx {

class Runtime;
class Clock;

// Test builds point the app's HTTP clients at loopback servers; the shipped program never sets it.
struct HttpTestSeam {
  std::vector<std::string> connect_to;  // CURLOPT_CONNECT_TO entries
  std::string ca_file;
  bool allow_loopback = false;
};

struct Folders {
  // Absent when the process has no home folder at all.
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> cache;
};

class App {
 public:
  App(const AppConfig& config, Runtime& runtime, Shell& shell, std::shared_ptr<Clock> clock,
      Folders folders)
      : config_(config), runtime_(runtime), shell_(shell), clock_(std::move(clock)),
        folders_(std::move(folders)) {}

  const AppConfig& config() const { return config_; }
  Runtime& runtime() { return runtime_; }
  Shell& shell() { return shell_; }
  Clock& clock() { return *clock_; }
  // A share of the clock, for threads that keep it (the plugin threads).
  std::shared_ptr<Clock> clock_share() const { return clock_; }
  const Folders& folders() const { return folders_; }
  StateRegistry& states() { return states_; }

  template <class T>
  T& state() { return states_.state<T>(); }

  // Empty in the shipped program; see HttpTestSeam.
  HttpTestSeam http_test_seam;

 private:
  const AppConfig& config_;
  Runtime& runtime_;
  Shell& shell_;
  std::shared_ptr<Clock> clock_;
  Folders folders_;
  StateRegistry states_;
};

}  // namespace hx
