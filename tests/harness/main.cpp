// halvetrix-harness: calls commands from a shell. Reads one JSON object per line on standard input:
//   {"call":"app_info","args":{},"window":"main"}
//   {"call":"test_bytes","bytes":"<text>","headers":{"x-test-name":"a"}}
//   {"wait_ms":250}
//   {"wait_event":"boot://status","timeout_ms":5000}
// and prints every answer, error and event as one JSON line each:
//   {"answer":…}  {"error":"…"}  {"bytes":"…"}  {"event":"…","window":"…","payload":…}
// The data folder is the one the environment names (HOME, XDG_DATA_HOME), so a temporary HOME
// isolates a run.
//
// With --plugins <plugins folder> <plugin-data folder> it drives the plugin test host instead:
//   {"start":"abc","granted":["storage"]}  {"wait_loaded":"abc"}  {"wait_ended":"abc"}  {"stop":"abc"}
//   {"call":"plugin_eval","args":{"id":"abc","code":"1 + 2"}}  (also plugin_console, plugin_console_clear)
// printing {"started":…}, {"loaded":…}, {"ended":…}, {"stopped":…,"joined":…}, {"answer":…} or
// {"error":"…"}, and every call the plugins make of the host platform as
// {"platform":…,"name":…,"payload":…}.
#include <clocale>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "harness.hpp"
#include "lib/json.hpp"
#include "plugin_host.hpp"
#include "plugins/console.hpp"

using hx::Json;

// Events are printed by the thread that emits them while answers come from the loop reading
// standard input, so one lock keeps each JSON line whole.
static std::mutex out_mu;

// Writes one compact line. Invalid UTF-8 becomes the replacement character, where the default
// handler would throw, and std::endl flushes so that a program reading through a pipe gets each
// line at once.
static void print(const Json& line) {
  std::lock_guard lock(out_mu);
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

// The console commands against the host's running plugins, as the app's bodies run them.
static Json console_call(const hx::plugins::RunningPlugins& plugins, const std::string& command, const Json& args) {
  const std::string id = args.value("id", "");
  if (command == "plugin_console") return {{"answer", Json(hx::plugins::console_entries(plugins, id))}};
  if (command == "plugin_console_clear") {
    hx::plugins::clear_console(plugins, id);
    return {{"answer", nullptr}};
  }
  if (command != "plugin_eval") return {{"error", "Command " + command + " not found"}};
  // An eval can end in an error at three points: the code can't be handed to the plugin, no answer
  // arrives within kEvalWait, or the answer itself is an error. The slot is dereferenced only
  // after the first check has passed.
  auto slot = hx::plugins::send_eval(plugins, id, args.value("code", ""));
  if (!slot) return {{"error", slot.error()}};
  if (!(*slot)->wait_blocking(hx::plugins::kEvalWait)) return {{"error", std::string(hx::plugins::kNoAnswer)}};
  auto answer = hx::plugins::eval_answer(**slot);
  if (!answer) return {{"error", answer.error()}};
  return {{"answer", Json(*answer)}};
}

// One plugin host over the given folders, on the system clock.
static int run_plugin_host(const std::string& plugins, const std::string& plugin_data) {
  hx::test::PluginHost host(plugins, plugin_data, hx::SystemClock::shared());
  // Set before the first plugin starts, so no call goes unprinted. With a listener in place the
  // platform parses text payloads before calling it, so c.payload is filled in here.
  host.platform().on_call = [](const hx::test::PlatformCall& c) {
    print({{"platform", c.what}, {"name", c.name}, {"payload", Json(c.payload)}});
  };
  // Both containers hold the same plugins: this map serves the waits and stops, while `holder` is
  // the form the console functions take.
  std::map<std::string, hx::plugins::RunningPlugin> running;
  hx::plugins::RunningPlugins holder;
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = hx::parse_strict(text);
    if (!parsed || !parsed->is_object()) {
      print({{"error", "[harness] a line must be one JSON object"}});
      continue;
    }
    const Json& req = *parsed;
    // The key must be present, because operator[] on a const object can't add a missing one. A
    // value that isn't a string gives an empty id, which is then handled like any other id.
    auto id_of = [&](const char* key) { return req[key].is_string() ? req[key].get<std::string>() : std::string(); };
    if (req.contains("start")) {
      std::set<std::string> granted;
      if (req.contains("granted"))
        for (const auto& g : req["granted"]) granted.insert(g.get<std::string>());
      auto p = host.start(id_of("start"), granted);
      if (!p) {
        print({{"error", p.error()}});
        continue;
      }
      // Starting an id again replaces its earlier handle here, so later waits and stops reach the
      // newest run. The host keeps handles of its own and still stops the earlier run when it is
      // destroyed.
      running.insert_or_assign(id_of("start"), *p);
      holder.put(id_of("start"), *p);
      print({{"started", id_of("start")}});
      continue;
    }
    if (req.contains("call")) {
      print(console_call(holder, id_of("call"), req.value("args", Json::object())));
      continue;
    }
    const char* keys[] = {"wait_loaded", "wait_ended", "stop"};
    const char* key = nullptr;
    // There is no break, so the last match in the list wins: a line with both "wait_loaded" and
    // "stop" is treated as a stop.
    for (const char* k : keys)
      if (req.contains(k)) key = k;
    // A line with no known key and an id that was never started both end up at end(), so one error
    // sentence covers the two cases.
    auto it = key ? running.find(id_of(key)) : running.end();
    if (it == running.end()) {
      print({{"error", "[harness] a line needs \"start\", \"call\", or \"wait_loaded\", \"wait_ended\" or \"stop\" of a started plugin"}});
      continue;
    }
    if (std::string(key) == "wait_loaded") print({{"loaded", host.wait_loaded(it->second)}});
    if (std::string(key) == "wait_ended") print({{"ended", host.wait_ended(it->second)}});
    // The entry stays in the map after a stop, so a later "wait_ended" for the same id still finds
    // it.
    if (std::string(key) == "stop") print({{"stopped", it->first}, {"joined", hx::plugins::stop_plugin_thread(it->second)}});
  }
  for (auto& [id, p] : running) hx::plugins::stop_plugin_thread(p);
  return 0;
}

int main(int argc, char** argv) {
  // Only character handling changes; the number format stays that of the C locale.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // Needs argc above 3, so both folder arguments exist before they are read.
  if (argc > 3 && std::string(argv[1]) == "--plugins") return run_plugin_host(argv[2], argv[3]);
  bool test_commands = argc > 1 && std::string(argv[1]) == "--test-commands";
  hx::test::HarnessOptions options;
  // HarnessOptions turns the test commands on by default; here they are off unless the flag asks
  // for them.
  options.test_commands = test_commands;
  hx::test::Harness harness(options);
  // Events emitted before this assignment aren't printed, but "wait_event" still finds them
  // because it counts from the start.
  harness.shell().on_event = [](const hx::test::Event& e) {
    Json line = Json::object();
    line["event"] = e.name;
    line["window"] = e.target;
    line["payload"] = e.payload;
    print(line);
  };
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = hx::parse_strict(text);
    if (!parsed || !parsed->is_object()) {
      print({{"error", "[harness] a line must be one JSON object: " + (parsed ? std::string("not an object") : parsed.error())}});
      continue;
    }
    const Json& req = *parsed;
    if (req.contains("wait_ms")) {
      // Pauses only the reading of input; events emitted meanwhile are still printed.
      std::this_thread::sleep_for(std::chrono::milliseconds(req["wait_ms"].get<int64_t>()));
      continue;
    }
    if (req.contains("wait_event")) {
      auto name = req["wait_event"].get<std::string>();
      auto limit = std::chrono::milliseconds(req.value("timeout_ms", 5000));
      // An event that was emitted earlier satisfies the wait at once. Success prints nothing, as
      // the listener prints the event itself; only a timeout gets a line.
      if (!harness.shell().wait_event(name, limit))
        print({{"error", "[harness] no event " + name + " within " + std::to_string(limit.count()) + " ms"}});
      continue;
    }
    if (!req.contains("call") || !req["call"].is_string()) {
      print({{"error", "[harness] a line needs \"call\", \"wait_ms\" or \"wait_event\""}});
      continue;
    }
    std::string window = req.value("window", "main");
    hx::Answer answer;
    // The presence of "bytes" decides the kind of call, and "args" is then ignored.
    if (req.contains("bytes")) {
      std::map<std::string, std::string> headers;
      if (req.contains("headers"))
        for (auto& [k, v] : req["headers"].items()) headers[k] = v.get<std::string>();
      answer = harness.call_bytes(req["call"].get<std::string>(), req["bytes"].get<std::string>(), headers, window);
    } else {
      answer = harness.call(req["call"].get<std::string>(), req.value("args", Json::object()), window);
    }
    switch (answer.kind) {
      case hx::Answer::Kind::Value: print({{"answer", answer.value}}); break;
      case hx::Answer::Kind::Bytes: print({{"bytes", answer.bytes}}); break;
      case hx::Answer::Kind::Error: print({{"error", answer.error}}); break;
    }
  }
  return 0;
}
