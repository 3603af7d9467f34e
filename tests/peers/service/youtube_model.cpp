/*
 * Answers YouTube control requests from an in-memory channel: lists of broadcasts and videos,
 * posted chat, at most one open poll and an allowance of units. A request is matched to an act,
 * then meets any refusal queued by the test, the channel's state, the body and poll checks and the
 * charge, in that order, before it can change the channel. Tests set the allowance, state and
 * refusals, and read back the streams and chat. One mutex guards all of this: the setters, getters
 * and `answer` take it, while the two quota helpers rely on `answer` holding it.
 */
#include "peers/service/youtube_model.hpp"

#include <algorithm>
#include <chrono>

#include "peers/service/answers.hpp"
#include "peers/youtube/loopback_stream.hpp"

namespace hx::peers {

namespace {

constexpr std::string_view kYtBase = "/api/v1/youtube";
constexpr int64_t kYtChat = 21, kYtPoll = 21, kYtEndPoll = 20, kYtStreams = 3, kYtVideos = 2, kYtRename = 2, kYtModerate = 1, kYtRead = 1;

// Midnight Pacific (08:00 UTC) after now.
std::string yt_next_reset() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // At 07:00 UTC this gives 08:00 today, at 09:00 it gives 08:00 tomorrow. Exactly 08:00 also
  // moves on a day, so the reset is never the present moment.
  auto day = floor<days>(now) + hours(8);
  if (day <= now) day += days(1);
  return service_time(day);
}

// `status` is copied, not moved, because the later fields still read it: "upcoming" becomes the
// life cycle "ready", and a "complete" stream has a null chat id.
Json yt_broadcast(std::string id, std::string title, std::string status, std::string privacy, Json scheduled, Json start, Json end) {
  return {{"id", std::move(id)}, {"title", std::move(title)}, {"description", ""}, {"status", status},
          {"lifeCycle", status == "live" ? "live" : status == "upcoming" ? "ready" : "complete"}, {"privacy", std::move(privacy)},
          {"scheduledStart", std::move(scheduled)}, {"actualStart", std::move(start)}, {"actualEnd", std::move(end)},
          {"thumbnail", nullptr}, {"liveChatId", status == "complete" ? Json() : Json("chat-" + title.substr(0, 4))}};
}

}  // namespace

YouTubeControlsModel::YouTubeControlsModel() {
  using namespace std::chrono;
  // Times hang on the moment of construction, so the upcoming stream lies 30 hours ahead and the
  // recent one ran for three hours whenever the test runs.
  const auto now = system_clock::now();
  live_ = Json::array({yt_broadcast(std::string(loopback_stream::kVideoId), std::string(loopback_stream::kTitle), "live", "public",
                                    service_time(now - loopback_stream::kScheduledAgo), service_time(now - loopback_stream::kLiveFor), nullptr)});
  upcoming_ = Json::array({yt_broadcast("nextStream1", "Sunday build, part 2", "upcoming", "unlisted", service_time(now + hours(30)), nullptr, nullptr)});
  recent_ = Json::array({yt_broadcast("lastStream1", "Friday bug hunt", "complete", "public", service_time(now - hours(50)), service_time(now - hours(50)), service_time(now - hours(47)))});
  videos_ = Json::array({{{"id", "upload00001"}, {"title", "Highlights of the week"}, {"publishedAt", service_time(now - hours(20))}, {"privacy", "public"}, {"thumbnail", nullptr}}});
}

void YouTubeControlsModel::set_units(int64_t budget, int64_t used, int64_t project_left) {
  std::lock_guard l(mu_);
  budget_ = budget, used_ = used, project_left_ = project_left;
}
void YouTubeControlsModel::set_state(std::string state) {
  std::lock_guard l(mu_);
  state_ = std::move(state);
}
// `act` must be one of the names `answer` gives its routes, such as "polls/end", "edit" or
// "unban"; under another key the refusal is never used. Several for one act queue up and are
// served in order, one per request.
void YouTubeControlsModel::refuse(std::string act, int status, std::string code, Json details) {
  std::lock_guard l(mu_);
  refusals_[act].push_back(service_error(status, code, "Refused by the test (" + code + ").", std::move(details)));
}
Json YouTubeControlsModel::broadcasts() const {
  std::lock_guard l(mu_);
  return {{"live", live_}, {"upcoming", upcoming_}, {"recent", recent_}};
}
std::vector<std::string> YouTubeControlsModel::chat_posted() const {
  std::lock_guard l(mu_);
  return chat_;
}

Json YouTubeControlsModel::quota_json() const {
  return {{"budget", budget_}, {"usedToday", used_}, {"projectLeft", project_left_},
          {"costs", {{"chat", kYtChat}, {"poll", kYtPoll}, {"endPoll", kYtEndPoll}, {"streams", kYtStreams}, {"videos", kYtVideos}}},
          {"state", state_}, {"resetsAt", yt_next_reset()}};
}

// Takes the units and returns nothing, or returns the 429 and takes none. The smaller remainder
// decides: with budget 100, 90 used and 50 left to the project, 10 remain, so a poll at 21 is
// refused with scope "channel"; with 5 left to the project the scope is "project".
std::optional<Reply> YouTubeControlsModel::charge(int64_t cost) {
  // Clamped at zero so that a free request still passes when more than the budget is used.
  const int64_t left = std::max<int64_t>(0, std::min(budget_ - used_, project_left_));
  if (left < cost)
    return service_error(429, "quota_exhausted", "The daily allowance is used up.",
                    {{"scope", project_left_ < budget_ - used_ ? "project" : "channel"}, {"resetsAt", yt_next_reset()}});
  used_ += cost;
  project_left_ -= cost;
  return std::nullopt;
}

std::optional<Reply> YouTubeControlsModel::answer(const Received& r) {
  // Nothing returned means the path belongs to someone else; under the prefix, an unknown route is
  // answered 404 here.
  if (r.path.rfind(kYtBase, 0) != 0) return std::nullopt;
  const std::string rest = r.path.substr(kYtBase.size());
  const std::string& m = r.method;
  std::string act;
  std::string id;  // the path's id, decoded
  if (m == "GET" && rest == "/quota") act = "quota";
  else if (m == "GET" && rest == "/broadcasts") act = "broadcasts";
  else if (m == "GET" && rest == "/videos") act = "videos";
  else if (m == "POST" && rest == "/chat") act = "chat";
  else if (m == "POST" && rest == "/polls") act = "polls";
  else if (m == "POST" && rest == "/polls/end") act = "polls/end";
  else if (m == "PATCH" && rest.rfind("/broadcasts/", 0) == 0) act = "edit", id = url_decoded(rest.substr(12));
  else if (m == "DELETE" && rest.rfind("/chat/", 0) == 0) act = "delete", id = url_decoded(rest.substr(6));
  else if (m == "POST" && rest == "/bans") act = "bans";
  else if (m == "DELETE" && rest.rfind("/bans/", 0) == 0) act = "unban", id = url_decoded(rest.substr(6));
  else if (m == "GET" && rest == "/health") act = "health";
  else if (m == "GET" && rest == "/stats") act = "stats";
  else return service_error(404, "not_found", "No such route.");

  std::lock_guard l(mu_);
  // Comes before the state check and the charge, so a queued refusal costs no units, and even
  // "quota" can be refused.
  if (auto it = refusals_.find(act); it != refusals_.end() && !it->second.empty()) {
    Reply next = std::move(it->second.front());
    it->second.erase(it->second.begin());
    return next;
  }
  // Answered before the state check, so the allowance and the state can be read while the other
  // acts get 403.
  if (act == "quota") return service_json(200, {{"quota", quota_json()}});
  if (state_ != "ok") return service_error(403, state_, "YouTube controls are " + state_ + ".");
  const bool is_public = r.target.find("source=public") != std::string::npos;
  // The last branch covers "delete", "bans" and "unban". Public videos cost 0 and so work with the
  // allowance used up.
  const int64_t cost = act == "broadcasts" ? kYtStreams : act == "videos" ? (is_public ? 0 : kYtVideos) : act == "chat" ? kYtChat
                       : act == "polls" ? kYtPoll : act == "polls/end" ? kYtEndPoll : act == "edit" ? kYtRename
                       : act == "health" || act == "stats" ? kYtRead : kYtModerate;
  // Requests without a body count as an empty object, which lets the GET and DELETE routes
  // through.
  auto body = parse_strict(r.body.empty() ? "{}" : r.body);
  if (!body || !body->is_object()) return service_error(400, "validation_error", "The body isn't a JSON object.");
  // A missing or non-string value reads as an empty string.
  auto text_of = [&](const char* key) { return body->value(key, Json()).is_string() ? (*body)[key].get<std::string>() : std::string(); };
  // Poll conflicts are settled before the charge, so they cost nothing.
  if (act == "polls" && poll_) return service_error(409, "poll_active", "A poll is already open.");
  if (act == "polls/end" && !poll_) return service_error(404, "no_poll", "No poll is open.");
  // Edits charge in their own branch, after the lookup, so an unknown id costs nothing. The
  // pointer leads into the stored lists, so a rename shows in later listings; a field absent from
  // the body keeps its value.
  if (act == "edit") {
    Json* found = nullptr;
    for (Json* list : {&live_, &upcoming_, &recent_})
      for (auto& b : *list)
        if (b["id"] == id) found = &b;
    if (!found) return service_error(404, "not_found", "That stream isn't on the channel.");
    if (auto refused = charge(cost)) return refused;
    if (body->contains("title")) (*found)["title"] = text_of("title");
    if (body->contains("description")) (*found)["description"] = text_of("description");
    return service_json(200, {{"broadcast", *found}, {"quota", quota_json()}});
  }
  if (auto refused = charge(cost)) return refused;
  Json out = Json::object();
  if (act == "broadcasts") out = {{"live", live_}, {"upcoming", upcoming_}, {"recent", recent_}};
  else if (act == "videos") out = {{"videos", videos_}, {"source", is_public ? "public" : "api"}};
  else if (act == "chat") {
    chat_.push_back(text_of("text"));
    // Messages, polls and bans draw on one counter, so no number is repeated between them.
    out = {{"message", {{"id", "LCC.test-" + std::to_string(next_id_++)}, {"text", text_of("text")}}}};
  } else if (act == "polls") {
    poll_ = Json{{"id", "poll-" + std::to_string(next_id_++)}, {"question", text_of("question")}, {"options", body->value("options", Json::array())}};
    out = {{"poll", *poll_}};
  } else if (act == "polls/end") {
    Json options = Json::array();
    int votes = 12;
    // Integer division makes the votes fall predictably: four options get 12, 8, 5 and 3.
    for (const auto& o : (*poll_)["options"]) options.push_back({{"text", o}, {"votes", votes}}), votes = votes * 2 / 3;
    out = {{"poll", {{"id", (*poll_)["id"]}, {"question", (*poll_)["question"]}, {"status", "closed"}, {"options", options}}}};
    // Cleared only after the answer has copied the poll's id and question; a new poll can then
    // open.
    poll_.reset();
  } else if (act == "delete" || act == "unban") {
    // The id isn't looked up, so any id succeeds, and this answer carries no quota although a unit
    // was charged.
    return service_json(200, {{"ok", true}});
  } else if (act == "bans") {
    // A numeric "seconds" makes the ban temporary and is echoed back; otherwise it is permanent.
    const bool timed = body->value("seconds", Json()).is_number();
    out = {{"ban", {{"id", "ban-" + std::to_string(next_id_++)}, {"type", timed ? "temporary" : "permanent"}}}};
    if (timed) out["ban"]["seconds"] = (*body)["seconds"];
  } else if (act == "health") {
    // The title is read from the first live entry, so it follows an edit; that list must not be
    // empty.
    out = {{"streams", Json::array({{{"id", loopback_stream::kVideoId}, {"title", live_[0]["title"]}, {"status", "active"}, {"health", "good"}, {"issues", Json::array()}}})}};
  } else if (act == "stats") {
    out = {{"stats", {{"id", loopback_stream::kVideoId}, {"title", live_[0]["title"]}, {"views", 4210}, {"likes", 567}, {"concurrentViewers", 1234}}}};
  }
  // Added after the charge, so the caller sees the allowance with this request already counted.
  out["quota"] = quota_json();
  return service_json(200, out);
}

}  // namespace hx::peers
