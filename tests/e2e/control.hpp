// The test control channel of halvetrix-e2e: a UNIX socket taking one JSON request per line and
// answering {"ok": …} or {"error": "…"} per line, in order. Requests:
//   {"window":"main","eval":"<function body; may await and return>","timeout_ms":10000}
//   {"window":"main","screenshot":"/path.png"}
//   {"window":"main","choose_files":["/path.wav"]}   the window's next file chooser picks these
//   {"windows":true}                       each window's label, state, sizes and X window id
//   {"shell":"show|focus|center|close|destroy|unminimize|set_size|outer_size|monitor_size|
//            set_content_protected|emit|emit_to|windows","window":…,"thread":true?}
//   {"gaps":"<command>"}, {"gaps_reset":true}, {"marks":true}, {"launch_urls":true}, {"pid":true},
//   {"uptime":true} (ms since the program started)
#pragma once
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace hx {
class App;
class GtkShell;
struct Call;
}  // namespace hx

namespace hx::e2e {

// Arrival times of calls, recorded on the main thread by the call observer.
struct CallLog {
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> arrivals;
  std::map<std::string, double> marks_ms;  // name → ms since the program started
  // The calls that carried an "x-e2e-seq" header, by that header, in the order they reached the
  // dispatcher ({"order":true}).
  std::vector<std::string> order;
};

CallLog& call_log();
void observe_call(const Call& call);
// Notes the time of a named moment (ms since the program started) for {"marks":true}.
void mark(const std::string& name);

// Starts listening at `path` (an existing file there is replaced).
void start_control(GtkShell& shell, App& app, const std::string& path);

}  // namespace hx::e2e
