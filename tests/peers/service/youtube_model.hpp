// The maker's service's YouTube controls, as the fake service answers them under
// "/api/v1/youtube": the channel's daily allowance in units (each act charges its cost and answers
// the new allowance), its broadcasts (the live one is the loopback YouTube's stream
// "liveVideo01"), its uploads, the open poll, chat posts, moderation, health and statistics, with
// the real service's error shapes ({"error": {code, message, details}}) and knobs for refusals.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "peers/https_server.hpp"

namespace hx::peers {

class YouTubeControlsModel {
 public:
  YouTubeControlsModel();

  // The answer to a request under "/api/v1/youtube", or nullopt for any other path.
  std::optional<Reply> answer(const Received& r);

  // Knobs; each holds until changed.
  // The channel's allowance: units a day, used so far, left in the shared pool.
  void set_units(int64_t budget, int64_t used, int64_t project_left);
  // "ok", "needs_relink", "not_linked" or "not_configured"; outside "ok" every path but the
  // allowance answers 403 with that code.
  void set_state(std::string state);
  // The next request of `act` ("quota", "broadcasts", "videos", "chat", "polls", "polls/end",
  // "edit", "delete", "bans", "unban", "health", "stats") answers this error, once per entry.
  void refuse(std::string act, int status, std::string code, Json details = nullptr);

  Json broadcasts() const;       // {live, upcoming, recent}, as they stand now
  std::vector<std::string> chat_posted() const;

 private:
  Json quota_json() const;       // with mu_ held
  std::optional<Reply> charge(int64_t cost);  // with mu_ held: a refusal when it can't pay

  mutable std::mutex mu_;
  int64_t budget_ = 10000, used_ = 0, project_left_ = 500000;
  std::string state_ = "ok";
  std::map<std::string, std::vector<Reply>> refusals_;
  Json live_, upcoming_, recent_, videos_;
  std::optional<Json> poll_;
  std::vector<std::string> chat_;
  int next_id_ = 1;
};

}  // namespace hx::peers
