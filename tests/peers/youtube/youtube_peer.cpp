/*
 * Each request becomes a text key such as "watch:<id>", "embed" or "endpoint:<name>", looked up in
 * one map of routes. The constructor registers the server's paths once and binds them to keys; the
 * setters change only the map, so a test can change an answer at any time without touching the
 * server. answer() is where all paths meet, and mu_ guards the map both there and in the setters.
 */
#include "peers/youtube/youtube_peer.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "live/innertube.hpp"

namespace hx::peers {

namespace {

const char* kHosts[] = {"www.youtube.com", "youtube.com", "m.youtube.com", "consent.youtube.com"};

// Built from the class's own constants, so a test can compare what a client sends with what the
// page gave it.
std::string embed_page() {
  return "<!DOCTYPE html><html><head><script>ytcfg.set({\"INNERTUBE_API_KEY\":\"" +
         std::string(YouTubePeer::kApiKey) + "\",\"INNERTUBE_CONTEXT_CLIENT_VERSION\":\"" +
         std::string(YouTubePeer::kClientVersion) +
         "\",\"INNERTUBE_CONTEXT_HL\":\"en\"});</script></head><body></body></html>";
}

}  // namespace

// The first pair of that name wins. For "hl" in "/watch?v=x&hl=en" the loop passes "v=x" and
// returns "en". A name without "=" gives an empty string, an absent name gives nullopt.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    // When no "&" is left, amp is npos and this takes all that remains, the last pair.
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
  }
  return std::nullopt;
}

YouTubePeer::YouTubePeer() {
  server_.route("GET", "/watch", [this](const Received& r) {
    // A request without v gets the key "watch:", which falls back to "watch:*" like an unknown id.
    const std::string key = "watch:" + query_param(r.target, "v").value_or("");
    bool any = false;
    {
      // This lock must end before answer() is called, because answer() locks mu_ again and a
      // std::mutex can't be locked twice by one thread.
      std::lock_guard lock(mu_);
      // Any entry for the id rules out the fallback, even one made by queue_watch whose queue has
      // run dry: that id then answers 404, not the "*" reply.
      any = !routes_.count(key) && routes_.count("watch:*");
    }
    return answer(any ? "watch:*" : key, r);
  });
  server_.route("GET", "/m", [this](const Received& r) { return answer("consent", r); });
  // The embed page of the client's bootstrap video.
  const std::string bootstrap = live::bootstrap_page_url();
  const std::size_t path_at = bootstrap.find('/', bootstrap.find("://") + 3);
  on("GET", bootstrap.substr(path_at, bootstrap.find('?') - path_at), "embed");
  for (const char* name : {"updated_metadata", "live_chat/get_live_chat", "browse",
                           "navigation/resolve_url", "next", "player"})
    on("POST", "/youtubei/v1/" + std::string(name), "endpoint:" + std::string(name));
  // Only the embed page has an answer from the start; the other keys give 404 until a test sets
  // them.
  embed(html(embed_page()));
}

YouTubePeer::~YouTubePeer() = default;

void YouTubePeer::on(const std::string& method, const std::string& path, const std::string& key) {
  server_.route(method, path, [this, key](const Received& r) { return answer(key, r); });
}

Reply YouTubePeer::answer(const std::string& key, const Received& r) {
  // Copied under the lock and called after it, so a handler may itself use the setters without a
  // deadlock.
  Handler standing;
  {
    std::lock_guard lock(mu_);
    auto it = routes_.find(key);
    if (it == routes_.end()) return Reply{404, {}, "no answer for " + key};
    if (!it->second.queue.empty()) {
      Reply reply = std::move(it->second.queue.front());
      it->second.queue.erase(it->second.queue.begin());
      return reply;
    }
    standing = it->second.standing;
  }
  // A route made only by a queue call has an empty handler, and calling that would throw.
  if (!standing) return Reply{404, {}, "no answer for " + key};
  return standing(r);
}

HttpTestSeam YouTubePeer::seam() const {
  HttpTestSeam s;
  for (const char* host : kHosts) s.connect_to.push_back(server_.connect_to(host));
  s.ca_file = HttpsServer::ca_file();
  s.allow_loopback = true;
  return s;
}

// Starts from the application's own YouTube options and replaces just the connection fields, so
// the other settings are tested as they are.
HttpClientOptions YouTubePeer::client_options() const {
  HttpClientOptions o = youtube_client_options();
  const HttpTestSeam s = seam();
  o.connect_to = s.connect_to;
  o.ca_file = s.ca_file;
  o.allow_loopback_for_tests = s.allow_loopback;
  return o;
}

void YouTubePeer::watch(const std::string& video_id, Reply reply) {
  watch(video_id, [reply](const Received&) { return reply; });
}

void YouTubePeer::watch(const std::string& video_id, Handler handler) {
  std::lock_guard lock(mu_);
  // Replaces the standing handler but leaves replies already queued for this id in place, and
  // those still go first.
  routes_["watch:" + video_id].standing = std::move(handler);
}

void YouTubePeer::queue_watch(const std::string& video_id, Reply reply) {
  std::lock_guard lock(mu_);
  routes_["watch:" + video_id].queue.push_back(std::move(reply));
}

void YouTubePeer::embed(Reply reply) {
  std::lock_guard lock(mu_);
  routes_["embed"].standing = [reply](const Received&) { return reply; };
}

void YouTubePeer::queue_embed(Reply reply) {
  std::lock_guard lock(mu_);
  routes_["embed"].queue.push_back(std::move(reply));
}

void YouTubePeer::consent(Reply reply) {
  std::lock_guard lock(mu_);
  routes_["consent"].standing = [reply](const Received&) { return reply; };
}

void YouTubePeer::endpoint(const std::string& name, Reply reply) {
  endpoint(name, [reply](const Received&) { return reply; });
}

void YouTubePeer::endpoint(const std::string& name, Handler handler) {
  std::lock_guard lock(mu_);
  routes_["endpoint:" + name].standing = std::move(handler);
}

void YouTubePeer::queue_endpoint(const std::string& name, Reply reply) {
  std::lock_guard lock(mu_);
  routes_["endpoint:" + name].queue.push_back(std::move(reply));
}

std::vector<Received> YouTubePeer::requests() const { return server_.received(); }

std::vector<Received> YouTubePeer::requests_to(std::string_view path) const {
  std::vector<Received> out;
  for (auto& r : server_.received())
    if (r.path == path || (path == "/embed/" && r.path.starts_with("/embed/"))) out.push_back(r);
  return out;
}

void YouTubePeer::clear_requests() { server_.clear_received(); }

Reply YouTubePeer::html(std::string body, int status) {
  return Reply{status, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
}

Reply YouTubePeer::json(std::string body, int status) {
  return Reply{status, {{"Content-Type", "application/json; charset=UTF-8"}}, std::move(body)};
}

// Climbs from this source file to tests/ and down again, so the source tree must still be where it
// was compiled.
std::filesystem::path YouTubePeer::fixture_dir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" /
         "youtube";
}

std::string YouTubePeer::fixture(std::string_view name) {
  const auto path = fixture_dir() / std::string(name);
  std::ifstream in(path, std::ios::binary);
  // Throws at once, so a missing file can't pass for an empty page.
  if (!in) throw std::runtime_error("missing fixture " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace hx::peers
