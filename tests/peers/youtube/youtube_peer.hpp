// A loopback YouTube for tests: one TLS server (test CA) that answers for www.youtube.com,
// youtube.com, m.youtube.com and consent.youtube.com, reached through CURLOPT_CONNECT_TO so the
// app's addresses stay the production ones. It serves watch pages by video id, the embed page the
// endpoint configuration comes from, the consent page and the endpoints under /youtubei/v1/.
//
// Every route answers from its queue of one-shot replies first (status codes, delays, oversize
// bodies, redirects), then from its standing reply or handler; a route with neither answers 404.
// Every request is recorded.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "lib/http_client.hpp"
#include "peers/https_server.hpp"

namespace hx::peers {

class YouTubePeer {
 public:
  using Handler = std::function<Reply(const Received&)>;

  YouTubePeer();
  ~YouTubePeer();

  // The seam for an App (HarnessOptions::http_test_seam) and for a client of its own.
  HttpTestSeam seam() const;
  HttpClientOptions client_options() const;

  // GET /watch?v=<id>; the id "*" answers for every id without a route of its own.
  void watch(const std::string& video_id, Reply reply);
  void watch(const std::string& video_id, Handler handler);
  void queue_watch(const std::string& video_id, Reply reply);
  // GET /embed/<id> (any id): the bootstrap page. Standing: kEmbedPage below.
  void embed(Reply reply);
  void queue_embed(Reply reply);
  // GET /m on consent.youtube.com (the paths are shared by all the names it answers for).
  void consent(Reply reply);
  // POST /youtubei/v1/<endpoint>
  void endpoint(const std::string& name, Reply reply);
  void endpoint(const std::string& name, Handler handler);
  void queue_endpoint(const std::string& name, Reply reply);

  std::vector<Received> requests() const;
  // Requests whose path is `path` (e.g. "/watch", "/youtubei/v1/updated_metadata").
  std::vector<Received> requests_to(std::string_view path) const;
  void clear_requests();

  HttpsServer& server() { return server_; }

  // An HTML page, a JSON answer.
  static Reply html(std::string body, int status = 200);
  static Reply json(std::string body, int status = 200);
  // A file of tests/data/youtube/.
  static std::string fixture(std::string_view name);
  static std::filesystem::path fixture_dir();

  // The configuration the standing embed page carries.
  static constexpr std::string_view kApiKey = "AIzaSyLoopbackTestKey-0123456789_abc";
  static constexpr std::string_view kClientVersion = "2.20240501.01.00";

 private:
  struct Route {
    std::vector<Reply> queue;
    Handler standing;
  };
  Reply answer(const std::string& key, const Received& r);
  void on(const std::string& method, const std::string& path, const std::string& key);

  // The routes outlive the server: a request that arrives while it shuts down still finds them.
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  HttpsServer server_;
};

// The value of query parameter `name` in a request target ("/watch?v=x&hl=en"), undecoded.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

}  // namespace hx::peers
