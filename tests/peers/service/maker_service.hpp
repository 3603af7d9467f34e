// A loopback fake of the maker's web service, over real TLS, for https://halvetrix.app: the
// authorisation page, the token and revoke endpoints, "/api/v1/me" and every other method and path
// under "/api/v1/" (answered by scripted replies in turn), with the error shapes of the real
// service and knobs for refusals, expiry, slowness and being unreachable. It checks what a real
// service checks: PKCE S256 against the stored challenge, single-use codes, the redirect URI,
// rotating refresh tokens, bearer tokens (a request under "/api/v1/" without a live one is
// answered 401 before any script).
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "peers/https_server.hpp"
#include "peers/service/integrations_model.hpp"
#include "peers/service/youtube_model.hpp"

namespace hx::peers {

struct ServiceUser {
  std::string id = "u-1001";
  std::string name = "Robin Vale";
  std::optional<std::string> email = "robin@example.com";
  std::optional<std::string> image = "https://halvetrix.app/avatars/u-1001.png";
};

// One visit of the authorisation page, as the service saw its query.
struct AuthorizeVisit {
  std::string code_challenge, code_challenge_method, redirect_uri, state, device_name;
  std::vector<std::string> keys;  // the query's names, in order
};

class MakerService {
 public:
  MakerService();
  ~MakerService();
  MakerService(const MakerService&) = delete;
  MakerService& operator=(const MakerService&) = delete;

  // Maps https://halvetrix.app to this service, with the test CA.
  HttpTestSeam seam() const;

  // What the streamer's browser does with the authorisation address (or a connection page's): loads it and is sent on to
  // the callback link, which is answered (or the page's error, prefixed "page: ").
  std::string visit_authorize(const std::string& url);

  // Knobs; each holds until changed.
  void set_reachable(bool reachable);          // shut: connections are refused
  void set_declining(bool declining);          // the streamer declines on the page
  void set_refusing_codes(bool refusing);      // 400 invalid_grant for code exchanges
  void set_refusing_refresh(bool refusing);    // 400 invalid_grant for refresh grants
  void set_token_answer(std::optional<Reply>); // the token endpoint answers exactly this
  void set_expires_in(uint64_t seconds);       // of every issued access token
  void set_delay(std::chrono::milliseconds delay, std::string path = "");  // "" is every path
  void set_profile_answer(std::optional<Reply>);  // "/api/v1/me" answers exactly this
  void set_user(ServiceUser user);
  // Every access token issued so far stops being accepted.
  void expire_access_tokens();
  // Replies for the requests under "/api/v1/" other than "/api/v1/me" that pass the bearer
  // check, one each in turn; with none left such a request gets 200 and
  // {"method": …, "path": …} (the path as sent, with its query). With `under`, a path prefix,
  // the replies answer only requests under it, and the others are answered as if none were
  // scripted (so a page's own reads can't take them); the pairs give each reply its own prefix.
  void script_api(std::vector<Reply> replies, const std::string& under = "");
  void script_api(std::vector<std::pair<std::string, Reply>> replies);
  // The streamer's items and the service's pictures: GET "/api/v1/items/{id}" answers the item
  // (or the error status set for it, or 404), GET "/api/v1/assets/{id}" {"contentType", "data"}
  // with the bytes in base64 (or 404). Scripted replies come first.
  void set_item(const std::string& id, Json item);
  void set_item_status(const std::string& id, int status);
  void set_asset(const std::string& id, std::string content_type, std::string base64);
  // The inventory and the marketplace (scripted replies come first):
  //   GET "/api/v1/inventory" {"items": the first `limit` (query, at most 100)};
  //   GET "/api/v1/marketplace" {"items": the entries, each with "owned"}, or 404 when `gone`,
  //   when GET "/api/v1/catalog/overlays" answers them instead;
  //   POST "/api/v1/inventory" {"slug"} adds that entry as an item (409 "inventory_full" at
  //   `inventory_limit` items, 404 for an unknown slug); DELETE "/api/v1/inventory/{id}";
  //   POST "/api/v1/items/{id}/copy" makes "copy-{id}" of kind "custom" with an "editorId"
  //   (409 "overlay_limit" at `copy_limit` own items). Added items are served as items too.
  void set_inventory(std::vector<Json> items, size_t inventory_limit = 100, size_t copy_limit = 10);
  void set_marketplace(std::vector<Json> entries, bool gone = false);
  // The plugin marketplace (scripted replies come first). Each listing is the JSON the service
  // sends ({id, slug, name, description, version, downloads, publisher {kind, name, verified},
  // permissions, mine}) with its package's "files" [{path, content}] beside it:
  //   GET "/api/v1/plugins" {"items"} (q: words in the name, description or slug; limit, at most 50);
  //   GET "/api/v1/plugins/mine" {"items": the streamer's listings, "staff"};
  //   GET "/api/v1/plugins/{slug}" the listing; GET "/api/v1/plugins/{slug}/package"
  //   {id, version, listingId, publisher, files} (each counts a download);
  //   POST "/api/v1/plugins" {files, asHalvetrix, changelog} lists the package's plugin.json as the
  //   streamer's ({"item"}, 201), 409 "slug_taken" when another's listing has its id, 409
  //   "version_exists" when its version isn't above the listed one, 403 for asHalvetrix without staff;
  //   DELETE "/api/v1/plugins/{slug}" takes one's own listing off (404 otherwise).
  // Unknown slugs answer 404 "not_found".
  void set_plugin_listings(std::vector<Json> listings, bool staff = false);
  std::vector<Json> plugin_listings() const;  // as they stand now, files included
  // The AI plugin writer: GET "/api/v1/ai" {available, enabled, features: ["plugin"]} (all off
  // until this is set); POST "/api/v1/ai/jobs" {feature "plugin", input {ctx, prompt, taken}, title}
  // starts a job (201 {"job"}); GET "/api/v1/ai/jobs/{id}" {"job": {id, status, log, result,
  // error}} logs one more of `steps` at each read and is "done" with `result` (its id made free of
  // `taken`) once all are logged; POST "/api/v1/ai/jobs/{id}/cancel" cancels a running one.
  void set_ai_plugin(Json result, std::vector<std::string> steps);
  // The YouTube controls under "/api/v1/youtube" (scripted replies come first): the allowance,
  // broadcasts, uploads, chat, polls, renaming, moderation, health and statistics.
  YouTubeControlsModel& youtube();
  // The connections: the YouTube link, Spotify and Google, the Discord bot and Ko-fi (scripted
  // replies come first). The addresses their starts answer are visited with visit_authorize too.
  IntegrationsModel& integrations();
  // Those requests, as received (the refused ones included).
  std::vector<Received> api_received() const;

  // What it saw and did.
  std::vector<Received> received(std::string_view path = "") const;
  size_t count(std::string_view path) const;
  std::vector<AuthorizeVisit> visits() const;
  std::vector<std::string> revoked() const;
  // Every token and code it handed out, to look for them where they must not be.
  std::vector<std::string> issued_secrets() const;
  bool refresh_token_live(const std::string& token) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hx::peers
