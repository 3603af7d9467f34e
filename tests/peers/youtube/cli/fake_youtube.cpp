// hx-fake-youtube: the loopback YouTube as a program of its own, for tests that drive the real
// application from outside (tests/e2e/run.mjs). Every watch page is the live stream of the
// fixture watch_live.html (video id "liveVideo01"), started 47 minutes before the program
// started; the metadata endpoint answers a quiet reading; the chat endpoint answers the lines
// said since the last poll. The channel endpoints answer from the channel fixtures:
// navigation/resolve_url the channel of any address, browse its streams tab, whose first live
// stream is the loopback stream "liveVideo01" under its watch page's title. Its first line on
// standard output is {"connect_to": [...], "ca_file": "<test CA>"}; then it reads one JSON
// request per line and answers one line each, {"ok": …} or {"error": "…"}:
//   {"say": {"id": "l1", "name": "Mira", "text": "hello"}}   a text line for the next chat poll
//                                     (with "amount": "$5.00", a Super Chat of that amount)
//   {"polls": true}                                           chat polls answered so far
//   {"started": "2026-12-17T18:00:00Z"}                       the start the watch pages give from now on
// It ends when its standard input does.
#include <chrono>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "peers/youtube/loopback_stream.hpp"
#include "peers/youtube/youtube_peer.hpp"

namespace {

using hx::Json;
using hx::peers::YouTubePeer;

std::mutex mu;
std::vector<Json> said;
int polls = 0;
namespace stream = hx::peers::loopback_stream;
// The start the watch pages give.
std::string started = stream::iso(std::chrono::system_clock::now() - stream::kLiveFor);

Json text_action(const Json& line) {
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string name = line.value("name", "Viewer");
  Json run = Json::object();
  run["text"] = line.value("text", "");
  Json renderer = Json::object();
  renderer["id"] = line.value("id", "");
  renderer["timestampUsec"] = std::to_string(usec);
  renderer["authorName"] = Json{{"simpleText", name}};
  // A channel id of the usual shape: "UC" and 22 characters.
  std::string channel = name.substr(0, 22);
  renderer["authorExternalChannelId"] = "UC" + std::string(22 - channel.size(), '0') + channel;
  renderer["message"] = Json{{"runs", Json::array({run})}};
  Json item = Json::object();
  if (line.contains("amount")) {
    // A Super Chat: its amount as YouTube writes it, and its colours as ARGB numbers.
    renderer["purchaseAmountText"] = Json{{"simpleText", line.value("amount", "")}};
    renderer["headerBackgroundColor"] = 4278239141u;
    renderer["headerTextColor"] = 4278190080u;
    item["liveChatPaidMessageRenderer"] = renderer;
  } else {
    item["liveChatTextMessageRenderer"] = renderer;
  }
  Json action = Json::object();
  action["addChatItemAction"] = Json{{"item", item}};
  return action;
}

std::string chat_answer() {
  Json actions = Json::array();
  {
    std::lock_guard lock(mu);
    ++polls;
    for (const auto& line : said) actions.push_back(text_action(line));
    said.clear();
  }
  Json answer{{"continuationContents",
               {{"liveChatContinuation",
                 {{"continuations", Json::array({{{"timedContinuationData", {{"continuation", "chat-next"}, {"timeoutMs", 1000}}}}})},
                  {"actions", actions}}}}}};
  return answer.dump();
}

// The channel's streams tab, whose first live stream is the loopback stream: its id and title.
std::string channel_streams() {
  std::string streams = YouTubePeer::fixture("channel_streams.json");
  constexpr std::string_view kFirstLive = "jfKfPfyJRdk";
  for (size_t at = 0; (at = streams.find(kFirstLive, at)) != std::string::npos;) streams.replace(at, kFirstLive.size(), stream::kVideoId);
  auto page = hx::parse_strict(streams);
  if (!page) throw std::runtime_error("channel_streams.json isn't JSON");
  auto retitle = [](auto& self, Json& node) -> void {
    if (node.is_object())
      if (auto v = node.find("videoRenderer"); v != node.end() && v->is_object() && v->value("videoId", "") == stream::kVideoId)
        (*v)["title"] = Json{{"runs", Json::array({Json{{"text", stream::kTitle}}})}};
    if (node.is_structured())
      for (auto& child : node) self(self, child);
  };
  retitle(retitle, *page);
  return page->dump();
}

Json error(std::string text) { return Json{{"error", std::move(text)}}; }

Json answer(const Json& req) {
  if (auto it = req.find("say"); it != req.end()) {
    if (!it->is_object() || !it->value("id", Json()).is_string()) return error("say takes {id, name, text}");
    std::lock_guard lock(mu);
    said.push_back(*it);
    return Json{{"ok", true}};
  }
  if (auto it = req.find("started"); it != req.end()) {
    if (!it->is_string() || it->get<std::string>().empty()) return error("started takes a time like 2026-12-17T18:00:00Z");
    std::lock_guard lock(mu);
    started = it->get<std::string>();
    return Json{{"ok", true}};
  }
  if (req.contains("polls")) {
    std::lock_guard lock(mu);
    return Json{{"ok", polls}};
  }
  return error("unknown request");
}

}  // namespace

int main() {
  YouTubePeer youtube;
  youtube.watch("*", [page = YouTubePeer::fixture("watch_live.html")](const hx::peers::Received&) {
    constexpr std::string_view kStart = "2024-05-01T18:00:00+00:00";
    std::string html = page;
    std::lock_guard lock(mu);
    if (const auto at = html.find(kStart); at != std::string::npos) html.replace(at, kStart.size(), started);
    return YouTubePeer::html(std::move(html));
  });
  youtube.endpoint("updated_metadata",
                   YouTubePeer::json(R"({"continuation":{"timedContinuationData":{"continuation":"meta-1","timeoutMs":30000}},)"
                                     R"("actions":[{"updateViewershipAction":{"viewCount":{"videoViewCountRenderer":{"isLive":true,)"
                                     R"("viewCount":{"simpleText":"1,234 watching now"}}}}}]})"));
  youtube.endpoint("browse", YouTubePeer::json(channel_streams()));
  youtube.endpoint("navigation/resolve_url", YouTubePeer::json(YouTubePeer::fixture("channel_resolve.json")));
  youtube.endpoint("live_chat/get_live_chat", [](const hx::peers::Received&) { return YouTubePeer::json(chat_answer()); });
  const auto seam = youtube.seam();
  std::cout << Json{{"connect_to", seam.connect_to}, {"ca_file", seam.ca_file}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto req = hx::parse_strict(line);
    Json out = !req || !req->is_object() ? error("not a JSON object") : answer(*req);
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }
  return 0;
}
