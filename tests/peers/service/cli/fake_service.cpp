// hx-fake-service: the loopback fake of the maker's service as a program of its own, for tests
// that drive the real application from outside (tests/e2e/run.mjs). Its first line on standard
// output is {"connect_to": "halvetrix.app:443:127.0.0.1:<port>", "ca_file": "<test CA>"}, what
// the e2e program takes as $HX_TEST_SERVICE_CONNECT_TO and $HX_TEST_SERVICE_CA_FILE. Then it reads
// one JSON request per line and answers one line each, {"ok": …} or {"error": "…"}:
//   {"visit": "<authorisation address>"}  the browser's part: the callback link it is sent to
//   {"visit": "<connection address>", "outcome": "done"|"failed"|"cancelled", "error": code}
//                                         the streamer finishes (or not) a connection started on
//                                         the service: the link back ("halvetrix://youtube/connected")
//                                         or, when nothing was connected, the page's text
//   {"youtube_link": true}                the YouTube link as GET /api/v1/integrations/youtube answers
//   {"youtube_configured": b}, {"discord_configured": b}   one-click YouTube linking; the bot
//   {"count": "/api/app/token"}           requests seen on a path
//   {"visits": true}                      the authorisation page's queries, in order
//   {"revoked": true}, {"issued": true}   refresh tokens revoked; every token and code handed out
//   {"reachable": b}, {"declining": b}, {"refusing_codes": b}, {"refusing_refresh": b},
//   {"expires_in": n}, {"expire_access_tokens": true}   the fake's knobs
//   {"script_api": [{"status": 200, "bytes": n, "stated": b}]}   the next answers under "/api/v1/":
//                                         n bytes of body (or "file": the bytes of a file), with a
//                                         stated length unless "stated" is false; with
//                                         "path": "/api/v1/…" an answer is only for requests
//                                         under that prefix (the others are answered as usual)
//   {"item": {…}}                         serves the item under "/api/v1/items/<its id>"
//   {"item_status": {"id": …, "status": n}}   that item answers with this error status
//   {"inventory": [items], "inventory_limit": n, "copy_limit": n}   the streamer's inventory
//   {"marketplace": [entries], "gone": b} the marketplace's entries (gone: its route answers 404)
//   {"plugins": [listings with "files"], "staff": b}   the plugin marketplace
//   {"plugin_listings": true}             the plugin marketplace as it stands now
//   {"ai_plugin": result, "steps": [texts]}   the AI plugin writer's result and steps
//   {"youtube_units": {"budget": n, "used": n, "projectLeft": n}}   the YouTube allowance
//   {"youtube_state": "ok"|"needs_relink"|"not_linked"|"not_configured"}
//   {"youtube_refuse": {"act": …, "status": n, "code": …, "details": {…}}}   the next request of
//                                         that act answers this error
//   {"youtube_broadcasts": true}          the channel's broadcasts as they stand now
//   {"youtube_chat": true}                the chat texts posted so far
// It ends when its standard input does.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "peers/service/maker_service.hpp"

namespace {

using hx::Json;
using hx::peers::MakerService;

Json visits_json(const MakerService& service) {
  Json list = Json::array();
  for (const auto& v : service.visits())
    list.push_back(Json{{"code_challenge", v.code_challenge},
                        {"code_challenge_method", v.code_challenge_method},
                        {"redirect_uri", v.redirect_uri},
                        {"state", v.state},
                        {"device_name", v.device_name},
                        {"keys", v.keys}});
  return list;
}

Json error(std::string text) { return Json{{"error", std::move(text)}}; }

Json answer(MakerService& service, const Json& req) {
  auto flag = [&](const char* key, void (MakerService::*set)(bool)) -> std::optional<Json> {
    auto it = req.find(key);
    if (it == req.end()) return std::nullopt;
    if (!it->is_boolean()) return error(std::string(key) + " takes true or false");
    (service.*set)(it->get<bool>());
    return Json{{"ok", true}};
  };
  if (auto it = req.find("visit"); it != req.end()) {
    if (!it->is_string()) return error("visit takes an address");
    const bool connection = req.contains("outcome");
    if (connection) {
      if (!req["outcome"].is_string() || !req.value("error", Json("")).is_string()) return error("outcome and error take texts");
      service.integrations().set_outcome(req["outcome"].get<std::string>(), req.value("error", std::string()));
    }
    std::string landed = service.visit_authorize(it->get<std::string>());
    if (landed.rfind("page: ", 0) == 0 && !(connection && landed.rfind("page: 200 ", 0) == 0)) return error(landed);
    return Json{{"ok", landed}};
  }
  if (req.contains("youtube_link")) return Json{{"ok", service.integrations().youtube_link()}};
  for (const char* key : {"youtube_configured", "discord_configured"}) {
    auto it = req.find(key);
    if (it == req.end()) continue;
    if (!it->is_boolean()) return error(std::string(key) + " takes true or false");
    if (key[0] == 'y') service.integrations().set_youtube_configured(it->get<bool>());
    else service.integrations().set_discord_configured(it->get<bool>());
    return Json{{"ok", true}};
  }
  if (auto it = req.find("count"); it != req.end()) {
    if (!it->is_string()) return error("count takes a path");
    return Json{{"ok", service.count(it->get<std::string>())}};
  }
  if (req.contains("visits")) return Json{{"ok", visits_json(service)}};
  if (req.contains("revoked")) return Json{{"ok", service.revoked()}};
  if (req.contains("issued")) return Json{{"ok", service.issued_secrets()}};
  if (req.contains("expire_access_tokens")) {
    service.expire_access_tokens();
    return Json{{"ok", true}};
  }
  if (auto it = req.find("item"); it != req.end()) {
    if (!it->is_object() || !it->value("id", Json()).is_string()) return error("item takes an item with its id");
    service.set_item((*it)["id"].get<std::string>(), *it);
    return Json{{"ok", true}};
  }
  if (auto it = req.find("inventory"); it != req.end()) {
    if (!it->is_array()) return error("inventory takes a list of items");
    service.set_inventory(it->get<std::vector<Json>>(), req.value("inventory_limit", size_t{100}), req.value("copy_limit", size_t{10}));
    return Json{{"ok", true}};
  }
  if (auto it = req.find("marketplace"); it != req.end()) {
    if (!it->is_array()) return error("marketplace takes a list of entries");
    service.set_marketplace(it->get<std::vector<Json>>(), req.value("gone", false));
    return Json{{"ok", true}};
  }
  if (auto it = req.find("plugins"); it != req.end()) {
    if (!it->is_array()) return error("plugins takes a list of listings");
    service.set_plugin_listings(it->get<std::vector<Json>>(), req.value("staff", false));
    return Json{{"ok", true}};
  }
  if (req.contains("plugin_listings")) return Json{{"ok", service.plugin_listings()}};
  if (auto it = req.find("ai_plugin"); it != req.end()) {
    if (!it->is_object() || !req.value("steps", Json::array()).is_array()) return error("ai_plugin takes a result and a list of steps");
    std::vector<std::string> steps;
    for (const auto& step : req.value("steps", Json::array()))
      if (step.is_string()) steps.push_back(step.get<std::string>());
    service.set_ai_plugin(*it, std::move(steps));
    return Json{{"ok", true}};
  }
  if (auto it = req.find("youtube_units"); it != req.end()) {
    if (!it->is_object()) return error("youtube_units takes {budget, used, projectLeft}");
    service.youtube().set_units(it->value("budget", int64_t{10000}), it->value("used", int64_t{0}), it->value("projectLeft", int64_t{500000}));
    return Json{{"ok", true}};
  }
  if (auto it = req.find("youtube_state"); it != req.end()) {
    if (!it->is_string()) return error("youtube_state takes a state");
    service.youtube().set_state(it->get<std::string>());
    return Json{{"ok", true}};
  }
  if (auto it = req.find("youtube_refuse"); it != req.end()) {
    if (!it->is_object() || !it->value("act", Json()).is_string() || !it->value("code", Json()).is_string())
      return error("youtube_refuse takes {act, status, code, details}");
    service.youtube().refuse((*it)["act"].get<std::string>(), it->value("status", 400), (*it)["code"].get<std::string>(), it->value("details", Json()));
    return Json{{"ok", true}};
  }
  if (req.contains("youtube_broadcasts")) return Json{{"ok", service.youtube().broadcasts()}};
  if (req.contains("youtube_chat")) return Json{{"ok", service.youtube().chat_posted()}};
  if (auto it = req.find("item_status"); it != req.end()) {
    if (!it->is_object() || !it->value("id", Json()).is_string() || !it->value("status", Json()).is_number_integer())
      return error("item_status takes {\"id\": …, \"status\": n}");
    service.set_item_status((*it)["id"].get<std::string>(), (*it)["status"].get<int>());
    return Json{{"ok", true}};
  }
  if (auto it = req.find("script_api"); it != req.end()) {
    if (!it->is_array()) return error("script_api takes a list of answers");
    std::vector<std::pair<std::string, hx::peers::Reply>> replies;
    for (const auto& r : *it) {
      const bool from_file = r.is_object() && r.value("file", Json()).is_string();
      if (!r.is_object() || (!from_file && !r.value("bytes", Json()).is_number_unsigned()) ||
          !r.value("path", Json("")).is_string())
        return error("an answer is {\"status\": …, \"bytes\": n or \"file\": path, \"stated\": b, \"path\": prefix}");
      hx::peers::Reply reply;
      reply.status = r.value("status", 200);
      reply.headers = {{"Content-Type", "audio/mpeg"}};
      if (from_file) {
        std::ifstream in(r["file"].get<std::string>(), std::ios::binary);
        if (!in) return error("script_api can't read " + r["file"].get<std::string>());
        reply.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } else {
        reply.body = std::string(r["bytes"].get<size_t>(), 'a');
        for (size_t i = 0; i < reply.body.size(); ++i) reply.body[i] = static_cast<char>('a' + i % 23);
      }
      reply.unstated_length = !r.value("stated", true);
      replies.emplace_back(r.value("path", std::string()), std::move(reply));
    }
    service.script_api(std::move(replies));
    return Json{{"ok", true}};
  }
  if (auto it = req.find("expires_in"); it != req.end()) {
    if (!it->is_number_unsigned()) return error("expires_in takes whole seconds");
    service.set_expires_in(it->get<uint64_t>());
    return Json{{"ok", true}};
  }
  if (auto r = flag("reachable", &MakerService::set_reachable)) return *r;
  if (auto r = flag("declining", &MakerService::set_declining)) return *r;
  if (auto r = flag("refusing_codes", &MakerService::set_refusing_codes)) return *r;
  if (auto r = flag("refusing_refresh", &MakerService::set_refusing_refresh)) return *r;
  return error("unknown request");
}

}  // namespace

int main() {
  MakerService service;
  const auto seam = service.seam();
  std::cout << Json{{"connect_to", seam.connect_to.at(0)}, {"ca_file", seam.ca_file}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto req = hx::parse_strict(line);
    Json out = !req || !req->is_object() ? error("not a JSON object") : answer(service, *req);
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }
  return 0;
}
