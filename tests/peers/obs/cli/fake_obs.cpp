// hx-fake-obs: the fake OBS with its model of scenes, inputs and scene items, as a program of its
// own, for tests that drive the real application from outside (tests/e2e/run.mjs). It listens on
// loopback without a password, starts with the one scene "Scene" on air (or with the scenes its
// arguments name, the first on air) and writes {"port": …} as
// its first line. Then it reads one JSON request per line and answers one line each, {"ok": …}
// or {"error": "…"}:
//   {"input": name}    the input of that name as {"kind", "settings"}, or null
//   {"items": scene}   the scene's items as [{"source", "transform"}]
// It ends when its standard input does.
#include <iostream>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "peers/obs/fake_obs.hpp"
#include "peers/obs/scene_model.hpp"

namespace {

using hx::Json;

Json error(std::string text) { return Json{{"error", std::move(text)}}; }

Json answer(const hx::peers::ObsSceneModel& model, const Json& req) {
  if (auto it = req.find("input"); it != req.end()) {
    if (!it->is_string()) return error("input takes a name");
    auto input = model.input(it->get<std::string>());
    return Json{{"ok", input ? Json{{"kind", input->kind}, {"settings", input->settings}} : Json()}};
  }
  if (auto it = req.find("items"); it != req.end()) {
    if (!it->is_string()) return error("items takes a scene name");
    Json out = Json::array();
    for (const auto& item : model.items(it->get<std::string>())) out.push_back({{"source", item.source}, {"transform", item.transform}});
    return Json{{"ok", out}};
  }
  return error("unknown request");
}

}  // namespace

int main(int argc, char** argv) {
  hx::peers::FakeObs obs;
  std::vector<std::string> scenes(argv + 1, argv + argc);
  if (scenes.empty()) scenes = {"Scene"};
  auto model = hx::peers::ObsSceneModel::install(obs, scenes);
  std::cout << Json{{"port", obs.port()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto req = hx::parse_strict(line);
    Json out = !req || !req->is_object() ? error("not a JSON object") : answer(*model, *req);
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }
  return 0;
}
