// hx-real-obs: real OBS Studio (RealObs) as a program of its own, for tests that drive the real
// application from outside (tests/e2e/run.mjs). It starts OBS with the password given as its
// first argument and writes {"port": …, "password": "…"} as its first line once OBS listens, or
// {"error": "…"} and ends. Then it reads one JSON request per line and answers one line each,
// {"ok": …} or {"error": "…"}:
//   {"request": "GetCurrentProgramScene", "data": {…}}   a request from a second OBS client,
//                                                         answered with OBS's responseData
// Every request opens a client of its own, so no events pile up between requests. It stops OBS
// and its Xvfb when its standard input ends.
#include <exception>
#include <iostream>
#include <string>

#include "lib/json.hpp"
#include "peers/obs/obs_test_client.hpp"
#include "peers/obs/real_obs.hpp"

namespace {

using hx::Json;

Json error(std::string text) { return Json{{"error", std::move(text)}}; }

Json answer(const hx::peers::RealObs& obs, const Json& req) {
  auto type = req.find("request");
  if (type == req.end() || !type->is_string()) return error("request takes {request, data}");
  try {
    hx::peers::ObsTestClient client(obs.port(), obs.password());
    Json data = client.request(type->get<std::string>(), req.value("data", Json()));
    return Json{{"ok", data}};
  } catch (const std::exception& e) {
    return error(e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string password = argc > 1 ? argv[1] : "halvetrix-e2e-pw";
  std::string why;
  auto obs = hx::peers::RealObs::start(password, &why);
  if (!obs) {
    std::cout << error("OBS didn't start: " + why).dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    return 1;
  }
  std::cout << Json{{"port", obs->port()}, {"password", obs->password()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto req = hx::parse_strict(line);
    Json out = !req || !req->is_object() ? error("not a JSON object") : answer(*obs, *req);
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }
  return 0;
}
