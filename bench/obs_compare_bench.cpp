// Our OBS client beside obs-websocket-js (bench/obs_reference.mjs), in one run, against the same
// real OBS Studio (started here under its own Xvfb): round trips of GetVersion, GetVideoSettings
// and of a scene switch, one request after another. Ours is timed inside a task on the runtime, as
// the reference is inside Node's loop; GetVideoSettings also through the `obs_request` command and
// the scene switch through the `obs_set_scene` command (the road a page's call takes, past the
// web view).
// Rounds alternate so that both see the same load. Bounded: 1,000 requests of each kind each.
// Run from a Release build: build/bench/bench/obs_compare_bench
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "harness.hpp"
#include "node_child.hpp"
#include "obs/client.hpp"
#include "peers/obs/real_obs.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

using hx::Json;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 5;
constexpr int kPerRound = 200;
const std::string kSceneA = "BenchA", kSceneB = "BenchB";

struct Row {
  const char* name;
  std::vector<double> us;
};

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

// `count` requests one after another inside a task; each round trip in microseconds.
hx::Task<std::vector<double>> ours_in_task(hx::obs::ObsClient* client, bool scenes, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    const auto start = SteadyClock::now();
    if (scenes) {
      std::string name = i % 2 ? kSceneB : kSceneA;
      if (auto set = co_await client->set_scene(std::move(name)); !set) throw std::runtime_error(set.error());
    } else {
      std::string type = "GetVersion";
      std::optional<Json> no_data;
      auto answer = co_await client->request(std::move(type), std::move(no_data), hx::obs::kRequestDeadline);
      if (!answer) throw std::runtime_error(answer.error());
    }
    out.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  co_return out;
}

std::vector<double> reference(hx::bench::NodeChild& node, const std::string& request, int count) {
  node.send_line(request + " " + std::to_string(count) + " " + kSceneA + " " + kSceneB);
  std::vector<double> out;
  auto line = node.wait_for("times ");
  if (!line) return out;
  std::stringstream in(*line);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stod(item));
  return out;
}

}  // namespace

int main() {
  hx::test::TempHome home;
  home.apply();
  std::string why;
  auto obs = hx::peers::RealObs::start("bench-password", &why);
  if (!obs) {
    std::printf("real OBS did not start: %s\n", why.c_str());
    return 1;
  }
  hx::test::Harness h;
  Json state = h.call("obs_connect", {{"host", "127.0.0.1"}, {"port", obs->port()}, {"password", obs->password()}}).value;
  if (state["status"] != "connected") {
    std::printf("not connected: %s\n", state.dump().c_str());
    return 1;
  }
  auto& client = *h.app().states().shared<hx::obs::ObsClient>();
  for (const auto& scene : {kSceneA, kSceneB})
    h.call("obs_request", {{"kind", "CreateScene"}, {"data", {{"sceneName", scene}}}});
  // The client learns of the new scenes from OBS's events.
  for (int i = 0; i < 500; ++i) {
    const Json scenes = h.call("obs_state").value["scenes"];
    if (std::find(scenes.begin(), scenes.end(), kSceneB) != scenes.end()) break;
    std::this_thread::sleep_for(10ms);
  }

  hx::bench::NodeChild node("obs_reference.mjs", {std::to_string(obs->port()), obs->password()});
  if (!node.started() || !node.wait_for("ready")) {
    std::printf("obs-websocket-js did not connect (npm ci installs it)\n");
    return 1;
  }

  auto in_task = [&](bool scenes) {
    return boost::asio::co_spawn(h.app().runtime().executor(), ours_in_task(&client, scenes, kPerRound),
                                 boost::asio::use_future)
        .get();
  };
  Row ours_version{"ours GetVersion", {}}, ref_version{"obs-websocket-js GetVersion", {}};
  Row command_video{"ours obs_request GetVideoSettings command", {}},
      ref_video{"obs-websocket-js GetVideoSettings", {}};
  // `count` calls of one command one after another, each in microseconds; none when one failed.
  auto commands = [&](const char* name, const std::function<Json(int)>& args, int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
      const auto start = SteadyClock::now();
      hx::Answer a = h.call(name, args(i));
      if (a.kind != hx::Answer::Kind::Value) {
        std::printf("%s failed: %s\n", name, a.error.c_str());
        return std::vector<double>{};
      }
      out.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    }
    return out;
  };
  Row ours_scene{"ours set_scene", {}}, command_scene{"ours obs_set_scene command", {}},
      ref_scene{"obs-websocket-js SetCurrentProgramScene", {}};
  auto add = [](Row& row, const std::vector<double>& us) { row.us.insert(row.us.end(), us.begin(), us.end()); };
  for (int r = 0; r < kRounds; ++r) {
    add(ours_version, in_task(false));
    add(ref_version, reference(node, "GetVersion", kPerRound));
    add(command_video, commands("obs_request", [](int) { return Json{{"kind", "GetVideoSettings"}}; }, kPerRound));
    add(ref_video, reference(node, "GetVideoSettings", kPerRound));
    add(ours_scene, in_task(true));
    add(command_scene,
        commands("obs_set_scene", [](int i) { return Json{{"name", i % 2 ? kSceneB : kSceneA}}; }, kPerRound));
    add(ref_scene, reference(node, "SetCurrentProgramScene", kPerRound));
  }

  std::printf("== real OBS, %d requests of each kind one after another, %d alternating rounds\n", kRounds * kPerRound,
              kRounds);
  for (const Row* row : {&ours_version, &ref_version, &command_video, &ref_video, &ours_scene, &command_scene, &ref_scene}) {
    if (row->us.empty()) {
      std::printf("%s: no samples\n", row->name);
      return 1;
    }
    std::printf("%-42s n=%zu median %.3f ms, p99 %.3f ms\n", row->name, row->us.size(), at(row->us, 0.5) / 1000,
                at(row->us, 0.99) / 1000);
  }
  std::printf("GetVersion median, ours / obs-websocket-js: %.2f\n", at(ours_version.us, 0.5) / at(ref_version.us, 0.5));
  std::printf("GetVideoSettings median, ours (command) / obs-websocket-js: %.2f, p99 %.2f\n",
              at(command_video.us, 0.5) / at(ref_video.us, 0.5), at(command_video.us, 0.99) / at(ref_video.us, 0.99));
  std::printf("scene switch median, ours / obs-websocket-js: %.2f (command: %.2f)\n",
              at(ours_scene.us, 0.5) / at(ref_scene.us, 0.5), at(command_scene.us, 0.5) / at(ref_scene.us, 0.5));
  return 0;
}
