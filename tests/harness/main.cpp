// halvetrix-harness: calls commands from a shell. Reads one JSON object per line on standard input:
//   {"call":"app_info","args":{},"window":"main"}
//   {"call":"test_bytes","bytes":"<text>","headers":{"x-test-name":"a"}}
//   {"wait_ms":250}
//   {"wait_event":"boot://status","timeout_ms":5000}
// and prints every answer, error and event as one JSON line each:
//   {"answer":…}  {"error":"…"}  {"bytes":"…"}  {"event":"…","window":"…","payload":…}
// The data folder is the one the environment names (HOME, XDG_DATA_HOME), so a temporary HOME
// isolates a run.
#include <clocale>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "harness.hpp"
#include "lib/json.hpp"

using hx::Json;

static std::mutex out_mu;

static void print(const Json& line) {
  std::lock_guard lock(out_mu);
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  bool test_commands = argc > 1 && std::string(argv[1]) == "--test-commands";
  hx::test::HarnessOptions options;
  options.test_commands = test_commands;
  hx::test::Harness harness(options);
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
      std::this_thread::sleep_for(std::chrono::milliseconds(req["wait_ms"].get<int64_t>()));
      continue;
    }
    if (req.contains("wait_event")) {
      auto name = req["wait_event"].get<std::string>();
      auto limit = std::chrono::milliseconds(req.value("timeout_ms", 5000));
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
