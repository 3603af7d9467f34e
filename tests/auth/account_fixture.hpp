// What the account tests share: the fake of the maker's service, a harness whose HTTP clients
// reach it, a record of this process's diagnostics, and small waits on the account state.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "auth/secrets.hpp"
#include "auth/session.hpp"
#include "auth/sign_in.hpp"
#include "harness.hpp"
#include "lib/paths.hpp"
#include "peers/service/maker_service.hpp"
#include "state/app_state.hpp"

namespace hx::test {

using namespace std::chrono_literals;

// Standard error goes to a file while it lives, so a test can read the diagnostics so far.
class StderrLog {
 public:
  StderrLog() {
    path_ = std::filesystem::temp_directory_path() / ("hx-stderr-" + std::to_string(::getpid()) + ".log");
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrLog() {
    ::dup2(saved_, 2);
    ::close(saved_);
    std::filesystem::remove(path_);
  }
  std::string text() const {
    std::ifstream in(path_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t count(std::string_view line) const {
    const std::string all = text();
    size_t n = 0;
    for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

// Starts a task on the harness's runtime; its result, or its exception, comes through the future.
// (Asio's use_future needs a default-constructible result, which Outcome is not.)
template <class T>
std::future<T> start_task(Harness& h, Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto wrap = [](Task<T> t, std::shared_ptr<std::promise<T>> p) -> Task<void> {
    try {
      p->set_value(co_await std::move(t));
    } catch (...) {
      p->set_exception(std::current_exception());
    }
  };
  h.app().runtime().spawn(wrap(std::move(task), promise));
  return future;
}

template <class T>
T run_task(Harness& h, Task<T> task) {
  return start_task(h, std::move(task)).get();
}

// Polls until `ok` holds (or 60 s pass, only for a failing test); the last value seen.
inline Json wait_for_state(Harness& h, std::function<bool(const Json&)> ok) {
  Json last;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    last = auth::auth_state_to_json(auth::auth_state_snapshot(h.app()));
    if (ok(last)) return last;
    std::this_thread::sleep_for(5ms);
  }
  return last;
}

inline Json wait_for_status(Harness& h, std::string_view status) {
  return wait_for_state(h, [status](const Json& s) { return s["status"] == status; });
}

// Leaves out the boot sequence's restore finding nothing saved, which changes no state.
inline std::vector<Json> auth_events(Harness& h) {
  std::vector<Json> out;
  bool booting = true;
  for (auto& e : h.shell().events()) {
    if (e.name == "boot://status" && e.payload.value("message", "") == "Opening Halvetrix…") booting = false;
    if (e.name != "auth://changed") continue;
    if (booting && e.payload == Json({{"status", "signed_out"}})) continue;
    out.push_back(e.payload);
  }
  return out;
}

inline std::filesystem::path session_file() { return *app_data_dir() / "session.json"; }

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A harness with its HTTP clients on the fake; a restart is a new one over the same folder and
// keyring.
inline std::unique_ptr<Harness> start_app(const peers::MakerService& service,
                                          std::shared_ptr<Clock> clock = nullptr, bool after_restore = true) {
  HarnessOptions o;
  o.http_test_seam = service.seam();
  o.clock = std::move(clock);
  auto h = std::make_unique<Harness>(std::move(o));
  // The boot sequence restores the session first, as at a real start; tests begin after it.
  for (int i = 0; after_restore && i < 12000; ++i) {
    auto status = h->app().state<hx::AppState>().last_boot_status();
    if (status && status->message != "Starting up…" && status->message != "Restoring your account…") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return h;
}

// The boot sequence runs in every harness and sleeps on its clock. With a manual clock it is
// walked to its end (the splash closed), so that the sleepers left are the test's own.
inline bool finish_boot(Harness& h, ManualClock& clock) {
  h.call("app_ready");
  // Bounded in real time, generously: CI runs every suite at once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (!h.shell().has_window("splash") && clock.sleepers() == 0) return true;
    clock.advance(100ms);
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// The whole browser sign-in: begin, the page, the callback link; the signed-in state.
inline Json sign_in(Harness& h, peers::MakerService& service) {
  Answer begun = h.call("auth_begin");
  if (begun.kind != Answer::Kind::Value) return Json(begun.error);
  const std::string callback = service.visit_authorize(begun.value["url"].get<std::string>());
  auth::deliver_deep_link(h.app(), callback);
  return wait_for_status(h, "signed_in");
}

}  // namespace hx::test
