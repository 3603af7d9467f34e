/*
 * Keeps the state of the account's outside connections in memory and answers the requests that
 * read or change it. A start stores a pending attempt and returns its page address; the visit to
 * that page settles the attempt with the configured outcome and, on success, writes the connection
 * that later requests report. One mutex guards all of this state, because requests and the test's
 * setters may come from different threads. Requests the model doesn't know yield nullopt, which
 * leaves the answer to the caller.
 */
#include "peers/service/integrations_model.hpp"

#include <algorithm>
#include <chrono>

#include "peers/service/answers.hpp"

namespace hx::peers {

namespace {

constexpr std::string_view kYouTube = "/api/v1/integrations/youtube", kOauth = "/api/v1/oauth/",
                           kAttempts = "/api/v1/oauth/attempts/", kConnect = "/connect/";
constexpr const char* kOrigin = "https://halvetrix.app";

// A target without a query and a query without the field both give an empty string, so callers
// need only one check.
std::string query(const std::string& target, std::string_view name) {
  const auto q = target.find('?');
  return q == std::string::npos ? "" : form_field(parse_form(std::string_view(target).substr(q + 1)), name).value_or("");
}

// A body that is malformed or isn't an object becomes an empty object, so the field lookups after
// it find nothing and the request ends in its ordinary error answer.
Json body_of(const Received& r) {
  auto body = parse_strict(r.body);
  return body && body->is_object() ? *body : Json::object();
}

// A missing key and a value of another type both read as empty, so a number sent as "channelId" is
// treated like no id.
std::string text_field(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

const char* provider_account(const std::string& provider) { return provider == "spotify" ? "robin.vale" : "robin@example.com"; }

}  // namespace

IntegrationsModel::IntegrationsModel()
    : channel_({{"channelId", "UCSJ4gkVC6NrvII8umztf0Ow"}, {"title", "Lofi Girl"}, {"handle", "@LofiGirl"},
                {"thumbnail", "https://yt3.googleusercontent.com/ytc/AIdro_kX4dtM4bnfr8qPOEYrnBdLsU9iWUOVfDm7lkzX5hFl4A=s72-c-k-c0x00ffffff-no-rj"},
                {"subscribers", 14200000}}) {}

// The outcome is read when the connection page is visited, not when the attempt starts, so a
// change here also decides attempts that are already pending.
void IntegrationsModel::set_outcome(std::string outcome, std::string error) {
  std::lock_guard l(mu_);
  outcome_ = std::move(outcome);
  outcome_error_ = std::move(error);
}
void IntegrationsModel::set_channel(Json channel) {
  std::lock_guard l(mu_);
  channel_ = std::move(channel);
}
void IntegrationsModel::set_youtube_configured(bool configured) {
  std::lock_guard l(mu_);
  yt_configured_ = configured;
}
void IntegrationsModel::set_discord_configured(bool configured) {
  std::lock_guard l(mu_);
  discord_configured_ = configured;
}

// Takes the lock itself, so it must not be called with mu_ held. An attempt's empty error is sent
// as null, and so is the attempt before the first YouTube start.
Json IntegrationsModel::youtube_link() const {
  std::lock_guard l(mu_);
  Json attempt = nullptr;
  if (auto it = attempts_.find(last_youtube_); it != attempts_.end())
    attempt = {{"id", it->first}, {"status", it->second.status}, {"error", it->second.error.empty() ? Json() : Json(it->second.error)}};
  return {{"configured", yt_configured_}, {"connection", connection_}, {"saved", saved_}, {"attempt", attempt}};
}

Json IntegrationsModel::start(const std::string& kind, Json scopes) {
  // The counter is shared by all kinds, so ids don't repeat: a YouTube start may get "att-1" and a
  // Spotify start after it "att-2".
  const std::string id = "att-" + std::to_string(next_id_++);
  attempts_[id] = Attempt{kind, "pending", "", std::move(scopes)};
  if (kind == "youtube") last_youtube_ = id;
  return {{"attemptId", id}, {"url", std::string(kOrigin) + std::string(kConnect) + id},
          {"expiresAt", service_time(std::chrono::system_clock::now() + std::chrono::minutes(10))}};
}

Reply IntegrationsModel::page(const Received& r) {
  std::lock_guard l(mu_);
  // The path must begin with "/connect/", which the caller checks before it comes here;
  // "/connect/att-1" gives "att-1".
  const std::string id = r.path.substr(kConnect.size());
  auto it = attempts_.find(id);
  // An attempt leaves "pending" on its first visit, so a second visit to the same link gets the
  // 404 page and can't connect anything again.
  if (it == attempts_.end() || it->second.status != "pending")
    return Reply{404, {{"Content-Type", "text/html"}}, "<p>This connection link is not valid any more.</p>"};
  Attempt& a = it->second;
  // Written before the outcome is tested, so that failed and cancelled attempts are also reported
  // when the app asks for their status.
  a.status = outcome_;
  a.error = outcome_error_;
  if (outcome_ != "done") return Reply{200, {{"Content-Type", "text/html"}}, "<p>Nothing was connected. You can close this tab.</p>"};
  if (a.kind == "youtube") {
    const std::string channel_id = text_field(channel_, "channelId");
    connection_ = {{"channelId", channel_id}, {"connectedAt", service_time(std::chrono::system_clock::now())}};
    // Removing the channel before inserting it keeps one entry per channel id and moves a relinked
    // channel to the front of the list.
    std::erase_if(saved_, [&](const Json& c) { return text_field(c, "channelId") == channel_id; });
    saved_.insert(saved_.begin(), channel_);
  } else if (a.kind == "discord") {
    guild_ = {{"name", "Robin's Stream Crew"}};
    discord_channels_ = {Json{{"name", "stream-alerts"}}, Json{{"name", "general"}}};
  } else {
    // There is at most one connection per provider: linking again replaces the old entry, along
    // with its scopes.
    std::erase_if(oauth_, [&](const Json& c) { return text_field(c, "provider") == a.kind; });
    oauth_.push_back({{"provider", a.kind}, {"account", provider_account(a.kind)}, {"scopes", a.scopes}});
  }
  return Reply::redirect(302, "halvetrix://" + a.kind + "/connected");
}

std::optional<Reply> IntegrationsModel::answer(const Received& r) {
  const std::string& p = r.path;
  // This case stands before the lock because youtube_link locks the same mutex, which is not
  // recursive; below the next line it would deadlock.
  if (p == kYouTube && r.method == "GET") return service_json(200, youtube_link());
  std::lock_guard l(mu_);
  if (p == kYouTube && r.method == "DELETE") {
    // Unlinking leaves saved_ alone, so the channel can be connected again by a POST to the
    // channels path.
    connection_ = nullptr;
    return service_json(200, {{"ok", true}});
  }
  if (p == std::string(kYouTube) + "/start" && r.method == "POST") {
    if (!yt_configured_) return service_error(503, "youtube_not_configured", "YouTube linking isn't switched on for this server.");
    return service_json(200, start("youtube", Json::array()));
  }
  if (p == std::string(kYouTube) + "/channels") {
    // A DELETE names the channel in its query, other methods in their JSON body.
    const std::string id = r.method == "DELETE" ? query(r.target, "channelId") : text_field(body_of(r), "channelId");
    auto it = std::find_if(saved_.begin(), saved_.end(), [&](const Json& c) { return text_field(c, "channelId") == id; });
    // The empty id is refused by itself, since a saved channel without a "channelId" also reads as
    // empty and would match it.
    if (id.empty() || it == saved_.end()) return service_error(404, "not_found", "That channel isn't saved on your account.");
    if (r.method == "POST") {
      connection_ = {{"channelId", id}, {"connectedAt", service_time(std::chrono::system_clock::now())}};
      return service_json(200, {{"connection", connection_}});
    }
    if (r.method == "DELETE") {
      saved_.erase(it);
      // Removing the linked channel also unlinks it; removing another one leaves the connection as
      // it was.
      if (text_field(connection_.is_object() ? connection_ : Json::object(), "channelId") == id) connection_ = nullptr;
      return service_json(200, {{"saved", saved_}});
    }
  }
  if (p == "/api/v1/oauth/connections" && r.method == "GET") return service_json(200, {{"connections", oauth_}});
  if (p.rfind(kAttempts, 0) == 0 && r.method == "GET") {
    auto it = attempts_.find(url_decoded(p.substr(kAttempts.size())));
    if (it == attempts_.end()) return service_error(404, "not_found", "There's no such attempt.");
    return service_json(200, {{"status", it->second.status}, {"error", it->second.error.empty() ? Json() : Json(it->second.error)}});
  }
  if (p.rfind(kOauth, 0) == 0) {
    std::string rest = p.substr(kOauth.size());
    // For "spotify/start" the last six characters match and the resize leaves "spotify". The
    // length test keeps the compare in range and rejects a bare "/start".
    const bool starting = rest.size() > 6 && rest.compare(rest.size() - 6, 6, "/start") == 0;
    if (starting) rest.resize(rest.size() - 6);
    if (rest != "spotify" && rest != "google") return std::nullopt;
    if (starting && r.method == "POST") {
      Json scopes = body_of(r).value("scopes", Json::array());
      // Scopes that are missing, empty or not all strings are refused before start, so no attempt
      // is stored for them.
      if (!scopes.is_array() || scopes.empty() || !std::all_of(scopes.begin(), scopes.end(), [](const Json& s) { return s.is_string(); }))
        return service_error(400, "validation_error", "Say which scopes to ask for.");
      return service_json(200, start(rest, std::move(scopes)));
    }
    if (!starting && r.method == "DELETE") {
      std::erase_if(oauth_, [&](const Json& c) { return text_field(c, "provider") == rest; });
      return service_json(200, {{"ok", true}});
    }
    return std::nullopt;
  }
  if (p == "/api/v1/discord" && r.method == "GET")
    return service_json(200, {{"configured", discord_configured_}, {"guild", guild_}, {"channels", discord_channels_}, {"missing", false}});
  if (p == "/api/v1/discord/start" && r.method == "POST") {
    if (!discord_configured_) return service_error(503, "not_configured", "The Discord bot isn't set up on this server.");
    return service_json(200, start("discord", Json::array()));
  }
  if (p == "/api/v1/discord" && r.method == "DELETE") {
    guild_ = nullptr;
    discord_channels_.clear();
    return service_json(200, {{"ok", true}});
  }
  if (p == "/api/v1/donations/kofi") {
    if (r.method == "GET") return service_json(200, {{"linked", kofi_linked_}, {"webhookUrl", kofi_linked_ ? Json(kofi_webhook_) : Json()}});
    if (r.method == "PUT") {
      const std::string token = text_field(body_of(r), "verificationToken");
      // A token holding a blank, tab or line break is refused, and an earlier link stays as it
      // was.
      if (token.empty() || token.find_first_of(" \t\r\n") != std::string::npos)
        return service_error(400, "validation_error", "Paste the verification token from Ko-fi's API settings.");
      kofi_linked_ = true;
      kofi_webhook_ = std::string(kOrigin) + "/hooks/kofi/u-1001";
      return service_json(200, {{"linked", true}, {"webhookUrl", kofi_webhook_}});
    }
    if (r.method == "DELETE") {
      kofi_linked_ = false;
      kofi_webhook_.clear();
      return service_json(200, {{"ok", true}});
    }
  }
  return std::nullopt;
}

}  // namespace hx::peers
