// The maker's service's connections, as the fake service answers them: the YouTube link under
// "/api/v1/integrations/youtube" (the linked channel, the saved channels, the last attempt), the
// Spotify and Google connections under "/api/v1/oauth", the Discord bot under "/api/v1/discord"
// and Ko-fi under "/api/v1/donations/kofi", with the real service's answers and error shapes.
// A start answers {attemptId, url, expiresAt}, the url being the service's own connection page
// "https://halvetrix.app/connect/{attemptId}"; the streamer's visit of that page ends the attempt
// as the knob says (done, failed or cancelled) and a finished one sends the browser back to
// "halvetrix://{youtube|spotify|google|discord}/connected".
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "peers/https_server.hpp"

namespace hx::peers {

class IntegrationsModel {
 public:
  IntegrationsModel();

  // The answer to a request under "/api/v1/" that this model keeps, or nullopt for any other.
  std::optional<Reply> answer(const Received& r);
  // The connection page "/connect/{attemptId}" (GET): ends the attempt as set below.
  Reply page(const Received& r);

  // Knobs; each holds until changed.
  // How the next visits of the connection page end: "done", "failed" or "cancelled", with the
  // attempt's error code ("" for none).
  void set_outcome(std::string outcome, std::string error = "");
  // The channel a finished YouTube attempt links: {channelId, title, handle, thumbnail, subscribers}.
  void set_channel(Json channel);
  void set_youtube_configured(bool configured);  // false: one-click linking is switched off
  void set_discord_configured(bool configured);  // false: the service has no bot

  Json youtube_link() const;  // the answer of GET "/api/v1/integrations/youtube", as it stands now

 private:
  struct Attempt {
    std::string kind, status = "pending", error;
    Json scopes = Json::array();
  };
  Json start(const std::string& kind, Json scopes);  // with mu_ held

  mutable std::mutex mu_;
  std::string outcome_ = "done", outcome_error_;
  Json channel_;
  bool yt_configured_ = true, discord_configured_ = true;
  Json connection_;           // {channelId, connectedAt} or null
  std::vector<Json> saved_;   // the saved channels
  std::string last_youtube_;  // the id of the latest YouTube attempt
  std::map<std::string, Attempt> attempts_;
  std::vector<Json> oauth_;   // {provider, account, scopes}
  Json guild_;                // {name} or null
  std::vector<Json> discord_channels_;
  bool kofi_linked_ = false;
  std::string kofi_webhook_;
  int next_id_ = 1;
};

}  // namespace hx::peers
