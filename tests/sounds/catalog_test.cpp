// Catalogue sounds against the loopback fake of the maker's service over TLS, with a real Secret
// Service and real files: the body read as it arrives (HttpClient's reader), the path and id
// checks, one refresh after a 401, the statuses, the 10 MiB limit with and without a stated
// length, a body cut short, the paced progress events, the running ids and the counters.
#include "sounds/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>

#include "auth/account_fixture.hpp"
#include "auth/keyring_session.hpp"
#include "lib/net_counters.hpp"
#include "peers/https_server.hpp"
#include "sounds/library.hpp"

namespace {

using namespace hx;
using namespace hx::test;
namespace fs = std::filesystem;
// Another test of its unity batch may bring in hx::plugins::Answer.
using hx::Answer;

constexpr std::string_view kNotAllowed = "That address isn't allowed.";
constexpr std::string_view kOfflineText = "Can't reach Halvetrix right now. Check your connection and try again.";
constexpr std::string_view kSignedOutText = "You're signed out. Sign in to continue.";
constexpr std::string_view kProgress = "sounds://progress";
constexpr std::string_view kPath = "/api/v1/sounds/airhorn-77/audio";

// A one-shot signal between a test and the fake's writer thread (bounded, for a failing test).
struct Signal {
  std::promise<void> p;
  std::shared_future<void> f = p.get_future().share();
  void fire() { p.set_value(); }
  std::function<void()> waiter() const {
    return [f = f] { f.wait_for(std::chrono::seconds(60)); };
  }
};

std::string bytes_of(size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

peers::Reply audio(std::string body) { return peers::Reply{200, {{"Content-Type", "audio/mpeg"}}, std::move(body)}; }

// ---- HttpClient's body reader, against the plain test server over TLS ----

struct Chunks {
  std::mutex mu;
  std::string got;
  size_t calls = 0;
  std::vector<long> heads;
};

HttpRequest reading(std::string url, std::shared_ptr<Chunks> c, BodyChoice choice = BodyChoice::stream,
                    std::function<bool(const Chunks&)> more = nullptr) {
  HttpRequest r;
  r.url = std::move(url);
  r.accept_compressed = false;
  r.timeout = std::chrono::seconds(60);
  r.on_head = [c, choice](long status, const HttpHeaders&) {
    std::lock_guard lock(c->mu);
    c->heads.push_back(status);
    return choice;
  };
  r.on_chunk = [c, more](std::string_view piece) {
    std::lock_guard lock(c->mu);
    c->got.append(piece);
    ++c->calls;
    return more ? more(*c) : true;
  };
  return r;
}

std::shared_ptr<HttpClient> client_for(const peers::HttpsServer& server) {
  HttpClientOptions o = app_client_options("1.0.0");
  o.connect_to = {server.connect_to("halvetrix.app")};
  o.ca_file = peers::HttpsServer::ca_file();
  return HttpClient::create(o).value();
}

TEST(HttpBodyReader, PiecesArriveAsTheyAreSent) {
  peers::HttpsServer server;
  auto client = client_for(server);
  const std::string first = bytes_of(3000), second = bytes_of(5000, 'A');

  // The second piece goes out only once the reader has had the first: a client that waited for
  // the whole body would never get it.
  auto c = std::make_shared<Chunks>();
  Signal had_first;
  auto seen = std::make_shared<std::once_flag>();
  peers::Reply stated = audio(first);
  stated.pieces = {{had_first.waiter(), second}};
  server.route("GET", "/stated", stated);
  auto req = reading("https://halvetrix.app/stated", c, BodyChoice::stream, [&](const Chunks& now) {
    if (now.got.size() >= first.size()) std::call_once(*seen, [&] { had_first.fire(); });
    return true;
  });
  auto answer = client->perform(req);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "");
  EXPECT_EQ(c->got, first + second);
  EXPECT_EQ(c->heads, std::vector<long>{200});
  EXPECT_FALSE(server.received().back().has_header("accept-encoding"));

  // Without a stated length: ended by the connection, or in chunks.
  peers::Reply closed = audio("");
  closed.unstated_length = true;
  closed.pieces = {{nullptr, first}, {nullptr, second}};
  server.route("GET", "/closed", closed);
  peers::Reply chunked{200, {{"Transfer-Encoding", "chunked"}}, "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"};
  server.route("GET", "/chunked", chunked);
  for (auto [path, want] : {std::pair<std::string, std::string>{"/closed", first + second}, {"/chunked", "hello world"}}) {
    auto each = std::make_shared<Chunks>();
    auto got = client->perform(reading("https://halvetrix.app" + path, each));
    ASSERT_TRUE(got) << path << ": " << got.error().text;
    EXPECT_EQ(each->got, want) << path;
  }
}

TEST(HttpBodyReader, StopsCutsAndRedirects) {
  peers::HttpsServer server;
  auto client = client_for(server);

  // Declined at the head: the answer comes back with its head and no body.
  server.route("GET", "/missing", peers::Reply{404, {{"Content-Type", "text/plain"}}, std::string(100'000, 'x')});
  auto c = std::make_shared<Chunks>();
  auto declined = client->perform(reading("https://halvetrix.app/missing", c, BodyChoice::stop));
  ASSERT_TRUE(declined) << declined.error().text;
  EXPECT_EQ(declined->status, 404);
  EXPECT_EQ(declined->body, "");
  EXPECT_EQ(c->calls, 0u);
  // Kept: as without a reader.
  auto kept = client->perform(reading("https://halvetrix.app/missing", c, BodyChoice::keep));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body.size(), 100'000u);
  EXPECT_EQ(c->calls, 0u);

  // A body cut short of its stated length, and one cut inside a chunk: the head had come.
  peers::Reply cut = audio(std::string(400, 'c'));
  cut.headers.emplace_back("Content-Length", "1000");
  cut.close_after = true;
  server.route("GET", "/cut", cut);
  peers::Reply cut_chunk{200, {{"Transfer-Encoding", "chunked"}}, "100\r\nonly a little"};
  cut_chunk.close_after = true;
  server.route("GET", "/cut-chunk", cut_chunk);
  for (const char* path : {"/cut", "/cut-chunk"}) {
    auto each = std::make_shared<Chunks>();
    auto broke = client->perform(reading(std::string("https://halvetrix.app") + path, each));
    ASSERT_FALSE(broke) << path;
    EXPECT_TRUE(broke.error().answer_started) << path;
    EXPECT_NE(broke.error().kind, HttpErrorKind::cancelled) << path;
  }

  // The reader ends the transfer.
  server.route("GET", "/long", audio(std::string(200'000, 'l')));
  auto each = std::make_shared<Chunks>();
  auto stopped = client->perform(
      reading("https://halvetrix.app/long", each, BodyChoice::stream, [](const Chunks&) { return false; }));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpErrorKind::cancelled);
  EXPECT_TRUE(stopped.error().answer_started);
  EXPECT_EQ(each->calls, 1u);

  // A redirect the client follows is not the reader's; the answer it leads to is.
  server.route("GET", "/moved", peers::Reply::redirect(302, "/target"));
  server.route("GET", "/target", audio("the sound"));
  auto moved = std::make_shared<Chunks>();
  auto followed = client->perform(reading("https://halvetrix.app/moved", moved));
  ASSERT_TRUE(followed);
  EXPECT_EQ(moved->heads, std::vector<long>{200});
  EXPECT_EQ(moved->got, "the sound");
}

TEST(HttpBodyReader, RedirectBodiesAreNeverKeptAndWhatTheReaderThrowsEndsTheTransfer) {
  peers::HttpsServer server;
  auto client = client_for(server);

  // A redirect the client returns, its target not an address: its head comes back, its body is
  // neither kept nor the reader's.
  peers::Reply odd = peers::Reply::redirect(302, "https://[::1");
  odd.body = std::string(50'000, 'r');
  server.route("GET", "/odd", odd);
  auto c = std::make_shared<Chunks>();
  auto returned = client->perform(reading("https://halvetrix.app/odd", c));
  ASSERT_TRUE(returned) << returned.error().text;
  EXPECT_EQ(returned->status, 302);
  EXPECT_EQ(returned->body.size(), 0u);
  EXPECT_TRUE(c->heads.empty());
  EXPECT_EQ(c->calls, 0u);

  // A throw in either callback, or a streamed body without a chunk reader: an error, on the
  // transfer's thread, never an exception through libcurl; the client goes on.
  server.route("GET", "/sound", audio(std::string(5000, 's')));
  HttpRequest throws_chunk = reading("https://halvetrix.app/sound", std::make_shared<Chunks>());
  throws_chunk.on_chunk = [](std::string_view) -> bool { throw std::bad_alloc(); };
  HttpRequest throws_head = reading("https://halvetrix.app/sound", std::make_shared<Chunks>());
  throws_head.on_head = [](long, const HttpHeaders&) -> BodyChoice { throw std::runtime_error("no room"); };
  HttpRequest no_reader = reading("https://halvetrix.app/sound", std::make_shared<Chunks>());
  no_reader.on_chunk = nullptr;
  for (const HttpRequest* req : {&throws_chunk, &throws_head, &no_reader}) {
    std::optional<Outcome<HttpResponse, HttpError>> got;
    EXPECT_NO_THROW(got.emplace(client->perform(*req)));
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error().kind, HttpErrorKind::other);
    EXPECT_TRUE(got->error().answer_started);
    EXPECT_EQ(got->error().text.rfind("reading the answer failed: ", 0), 0u) << got->error().text;
  }
  auto again = std::make_shared<Chunks>();
  auto fine = client->perform(reading("https://halvetrix.app/sound", again));
  ASSERT_TRUE(fine) << fine.error().text;
  EXPECT_EQ(again->got.size(), 5000u);
}

// ---- The commands, against the fake service with a signed-in account ----

Answer preview(Harness& h, std::string_view path) { return h.call("sound_preview", {{"path", path}}); }

Answer download(Harness& h, std::string_view id, std::string_view path = kPath,
                std::string_view file = "Airhorn.mp3") {
  return h.call("sound_download", {{"id", id}, {"path", path}, {"file", file}});
}

std::vector<Json> progress_events(Harness& h) {
  std::vector<Json> out;
  for (auto& e : h.shell().events())
    if (e.name == kProgress) out.push_back(e.payload);
  return out;
}

fs::path sounds_dir(Harness& h) { return *sounds::sounds_folder_path(h.app()); }

size_t sounds_stored(Harness& h) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(sounds_dir(h), ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// A harness signed in to the fake, or nothing.
std::unique_ptr<Harness> signed_in_app(peers::MakerService& service) {
  auto h = start_app(service);
  return sign_in(*h, service)["status"] == "signed_in" ? std::move(h) : nullptr;
}

struct CounterMark {
  uint64_t requests = net_counters().requests.load();
  uint64_t sent = net_counters().sent_bytes.load();
  uint64_t received = net_counters().received_bytes.load();
};

TEST(CatalogSounds, PathsIdsAndNamesAreCheckedBeforeARequest) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = signed_in_app(service);
  ASSERT_TRUE(h);

  const std::string refused[] = {
      "/api/v1/sounds//audio",
      "/api/v1/sounds/a/b/audio",
      "/api/v1/sounds/a?x/audio",
      "/api/v1/sounds/a#x/audio",
      "/api/v1/sounds/a\\x/audio",
      "/api/v1/sounds/../audio",
      "/api/v1/sounds/a..b/audio",
      "/api/v1/sounds/a\tb/audio",
      "/api/v1/sounds/a\x7f" "b/audio",
      "/api/v1/sounds/" + std::string(601, 'i') + "/audio",
      "/api/v1/sounds/abc/audio/",
      "/api/v1/sound/abc/audio",
      "/api/v1/sounds/abc",
      "https://halvetrix.app/api/v1/sounds/abc/audio",
  };
  for (const auto& path : refused) {
    EXPECT_EQ(error_of(preview(*h, path)), kNotAllowed) << path;
    EXPECT_EQ(error_of(download(*h, "abc", path)), kNotAllowed) << path;
  }
  EXPECT_EQ(error_of(download(*h, std::string(201, 'i'))), "That isn't a sound.");
  EXPECT_EQ(error_of(download(*h, "")), "That isn't a sound.");
  EXPECT_EQ(error_of(download(*h, "abc", kPath, "airhorn.exe")), "That sound's file name isn't allowed.");
  EXPECT_EQ(service.api_received().size(), 0u);
  EXPECT_TRUE(progress_events(*h).empty());

  // What passes: 600 bytes of id, multi-byte characters, an id of 200 bytes.
  service.script_api({audio("one"), audio("two"), audio("three")});
  const std::string long_path = "/api/v1/sounds/" + std::string(600, 'i') + "/audio";
  Answer a = preview(*h, long_path);
  ASSERT_EQ(a.kind, Answer::Kind::Bytes) << a.error;
  EXPECT_EQ(a.bytes, "one");
  EXPECT_EQ(preview(*h, "/api/v1/sounds/\xc3\xa9t\xc3\xa9 1/audio").bytes, "two");
  EXPECT_EQ(ok_of(download(*h, std::string(200, 'i'))).find("Airhorn.mp3") != std::string::npos, true);
  auto got = service.api_received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].target, long_path);
  EXPECT_EQ(got[1].target, "/api/v1/sounds/%C3%A9t%C3%A9%201/audio");
  EXPECT_EQ(got[0].header("accept"), "audio/*");
  EXPECT_EQ(got[0].header("authorization").rfind("Bearer at-", 0), 0u);
  EXPECT_FALSE(got[0].has_header("accept-encoding"));
  // Preview stores nothing and reports nothing.
  EXPECT_EQ(sounds_stored(*h), 1u);
}

TEST(CatalogSounds, TokensAndStatuses) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = start_app(service);
  // Signed out: nothing is sent.
  EXPECT_EQ(error_of(preview(*h, kPath)), kSignedOutText);
  EXPECT_TRUE(service.api_received().empty());
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");

  // An expired token: 401, one refresh, then the sound.
  service.expire_access_tokens();
  service.script_api({audio("after refresh")});
  Answer refreshed = download(*h, "airhorn-77");
  ASSERT_EQ(refreshed.kind, Answer::Kind::Value) << refreshed.error;
  EXPECT_EQ(refreshed.value["bytes"], 13);
  auto got = service.api_received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].header("authorization"), got[1].header("authorization"));

  // Two 401 answers: signed out after one retry; 403: no retry.
  service.script_api({peers::Reply{401, {}, R"({"error":{"code":"unauthorized"}})"},
                      peers::Reply{401, {}, R"({"error":{"code":"unauthorized"}})"}});
  EXPECT_EQ(error_of(preview(*h, kPath)), kSignedOutText);
  EXPECT_EQ(service.api_received().size(), 4u);
  service.script_api({peers::Reply{403, {}, ""}});
  EXPECT_EQ(error_of(preview(*h, kPath)), kSignedOutText);
  EXPECT_EQ(service.api_received().size(), 5u);

  const std::pair<int, std::string> statuses[] = {
      {404, "That sound isn't available any more."},
      {413, "That sound's file is too large."},
      {429, "You're getting sounds too quickly. Wait a minute and try again."},
      {500, "The sound catalog isn't answering right now. Try again in a moment."},
      {599, "The sound catalog isn't answering right now. Try again in a moment."},
      {204, "The download didn't work (the website answered 204)."},
      {206, "The download didn't work (the website answered 206)."},
      {304, "The download didn't work (the website answered 304)."},
      {400, "The download didn't work (the website answered 400)."},
  };
  std::vector<peers::Reply> replies;
  for (const auto& [status, _] : statuses) replies.push_back(peers::Reply{status, {}, status == 204 || status == 304 ? "" : "no"});
  service.script_api(replies);
  for (const auto& [status, sentence] : statuses) EXPECT_EQ(error_of(download(*h, "s")), sentence) << status;
  EXPECT_EQ(sounds_stored(*h), 1u);
  // An empty 200: one event at 0 bytes, then the sentence.
  const size_t before = progress_events(*h).size();
  service.script_api({audio("")});
  EXPECT_EQ(error_of(download(*h, "empty")), "The sound came through empty.");
  auto events = progress_events(*h);
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back(), Json({{"id", "empty"}, {"received", 0}, {"total", nullptr}}));
}

TEST(CatalogSounds, SizesCutsAndCounters) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = signed_in_app(service);
  ASSERT_TRUE(h);
  StderrLog log;

  // A stated 11,000,000 bytes: refused at the head, before any event.
  peers::Reply huge = audio(std::string(1000, 'h'));
  huge.headers.emplace_back("Content-Length", "11000000");
  huge.close_after = true;
  // Exactly 10 MiB without a stated length passes; one byte more fails where the limit is crossed.
  peers::Reply exact = audio("");
  exact.unstated_length = true;
  exact.pieces = {{nullptr, bytes_of(sounds::CATALOG_SOUND_MAX_BYTES)}};
  peers::Reply over = exact;
  over.pieces = {{nullptr, bytes_of(sounds::CATALOG_SOUND_MAX_BYTES + 1)}};
  service.script_api({huge, exact, over});

  EXPECT_EQ(error_of(download(*h, "huge")), "That sound's file is too large.");
  EXPECT_TRUE(progress_events(*h).empty());
  CounterMark mark;
  Answer ok = download(*h, "exact", kPath, "Exact.mp3");
  ASSERT_EQ(ok.kind, Answer::Kind::Value) << ok.error;
  EXPECT_EQ(ok.value["file"], "Exact.mp3");
  EXPECT_EQ(ok.value["bytes"], sounds::CATALOG_SOUND_MAX_BYTES);
  EXPECT_EQ(fs::file_size(sounds_dir(*h) / "Exact.mp3"), sounds::CATALOG_SOUND_MAX_BYTES);
  EXPECT_EQ(net_counters().requests.load() - mark.requests, 1u);
  EXPECT_EQ(net_counters().sent_bytes.load() - mark.sent, 500u);
  EXPECT_EQ(net_counters().received_bytes.load() - mark.received, sounds::CATALOG_SOUND_MAX_BYTES + 500);
  auto events = progress_events(*h);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), Json({{"id", "exact"}, {"received", 0}, {"total", nullptr}}));
  EXPECT_EQ(error_of(download(*h, "over", kPath, "Over.mp3")), "That sound's file is too large.");
  EXPECT_FALSE(fs::exists(sounds_dir(*h) / "Over.mp3"));

  // A body cut short: Offline, the line, nothing stored; an unreachable service: the other line.
  peers::Reply cut = audio(std::string(400, 'c'));
  cut.headers.emplace_back("Content-Length", "1000");
  cut.close_after = true;
  service.script_api({cut});
  EXPECT_EQ(error_of(download(*h, "cut", kPath, "Cut.mp3")), kOfflineText);
  EXPECT_EQ(log.count("[sounds] the download broke off: "), 1u);
  EXPECT_FALSE(fs::exists(sounds_dir(*h) / "Cut.mp3"));
  service.set_reachable(false);
  EXPECT_EQ(error_of(preview(*h, kPath)), kOfflineText);
  EXPECT_EQ(log.count("[sounds] request failed: "), 1u);
  EXPECT_EQ(sounds_stored(*h), 1u);
}

TEST(CatalogSounds, ProgressStartsAtZeroEndsAtTheTotalAndIsPaced) {
  if (ran_in_keyring_session()) return;
  auto clock = std::make_shared<ManualClock>();
  peers::MakerService service;
  auto h = start_app(service, clock);
  ASSERT_TRUE(finish_boot(*h, *clock));
  ASSERT_EQ(sign_in(*h, service)["status"], "signed_in");

  // Many pieces at once, the clock still: the event at 0 and the one at the total.
  peers::Reply burst = audio("");
  for (int i = 0; i < 40; ++i) burst.pieces.push_back({nullptr, bytes_of(20'000)});
  // Pieces let out in two steps, the clock moved before each.
  Signal first_step, second_step;
  peers::Reply paced = audio("");
  paced.pieces = {{first_step.waiter(), bytes_of(1000)}, {nullptr, bytes_of(1000)},
                  {second_step.waiter(), bytes_of(1000)}, {nullptr, bytes_of(1000)}};
  service.script_api({burst, paced});

  ASSERT_EQ(download(*h, "burst", kPath, "Burst.mp3").kind, Answer::Kind::Value);
  auto events = progress_events(*h);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], Json({{"id", "burst"}, {"received", 0}, {"total", 800'000}}));
  EXPECT_EQ(events[1], Json({{"id", "burst"}, {"received", 800'000}, {"total", 800'000}}));

  auto running = std::async(std::launch::async, [&] { return download(*h, "paced", kPath, "Paced.mp3"); });
  auto paced_events = [&] {
    std::vector<Json> out;
    for (auto& e : progress_events(*h))
      if (e["id"] == "paced") out.push_back(e);
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return paced_events().size() == 1; }));
  EXPECT_EQ(paced_events()[0], Json({{"id", "paced"}, {"received", 0}, {"total", 4000}}));
  // 60 ms after the event at 0: the first bytes are reported, the rest of that step is not.
  clock->advance(std::chrono::milliseconds(60));
  first_step.fire();
  ASSERT_TRUE(wait_until([&] { return paced_events().size() == 2; }));
  EXPECT_LE(paced_events()[1]["received"].get<uint64_t>(), 1000u);
  // 59 ms on, nothing more may be reported; at 60 ms, once more; then the total, the clock still.
  clock->advance(std::chrono::milliseconds(59));
  clock->advance(std::chrono::milliseconds(1));
  second_step.fire();
  Answer done = running.get();
  ASSERT_EQ(done.kind, Answer::Kind::Value) << done.error;
  auto all = paced_events();
  ASSERT_EQ(all.size(), 4u);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i]["received"], all[i - 1]["received"]);
  EXPECT_LE(all[2]["received"].get<uint64_t>(), 3000u);
  EXPECT_EQ(all.back(), Json({{"id", "paced"}, {"received", 4000}, {"total", 4000}}));
}

TEST(CatalogSounds, OneDownloadPerIdAndAFullFolder) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = signed_in_app(service);
  ASSERT_TRUE(h);

  Signal release;
  peers::Reply held = audio("first part ");
  held.pieces = {{release.waiter(), "and the rest"}};
  service.script_api({held, audio("another sound"), audio("again")});
  auto first = std::async(std::launch::async, [&] { return download(*h, "held", kPath, "Held.mp3"); });
  // Its request has taken the held answer before another is sent.
  ASSERT_TRUE(wait_until([&] { return service.api_received().size() == 1; }));
  EXPECT_TRUE(sounds::is_sound_downloading("held"));
  EXPECT_EQ(error_of(download(*h, "held")), "That sound is already being downloaded.");
  // Another id runs beside it.
  EXPECT_EQ(download(*h, "other", kPath, "Other.mp3").value["file"], "Other.mp3");
  release.fire();
  EXPECT_EQ(first.get().value["file"], "Held.mp3");
  EXPECT_FALSE(sounds::is_sound_downloading("held"));
  // Once it ended, the same id downloads again, stored under a free name.
  EXPECT_EQ(download(*h, "held", kPath, "Held.mp3").value["file"], "Held (2).mp3");
  EXPECT_EQ(service.api_received().size(), 3u);

  // At 1000 sounds nothing is asked of the service.
  for (int i = 0; i < 997; ++i) std::ofstream(sounds_dir(*h) / ("s" + std::to_string(i) + ".mp3")) << "x";
  ASSERT_EQ(sounds_stored(*h), 1000u);
  EXPECT_EQ(error_of(download(*h, "full")), "The sounds folder is full (1000 sounds). Delete some to add more.");
  EXPECT_EQ(service.api_received().size(), 3u);
  EXPECT_FALSE(sounds::is_sound_downloading("full"));
}

// Every entry of the sounds folder, hidden ones too.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool is_hidden_part_of(std::string_view entry, std::string_view name) {
  const std::string head = "." + std::string(name) + ".";
  if (!entry.starts_with(head) || !entry.ends_with(".part") || entry.size() != head.size() + 16 + 5) return false;
  const std::string_view hex = entry.substr(head.size(), 16);
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Task<void> download_until_stopped(App& app) {
  auto running = sounds::download_catalog_sound(app, "stopped", std::string(kPath), "Stopped.mp3");
  (void)co_await std::move(running);
}

TEST(CatalogSounds, TheBodyGoesToAHiddenPartFileThatNoFailureLeavesBehind) {
  if (ran_in_keyring_session()) return;
  peers::MakerService service;
  auto h = signed_in_app(service);
  ASSERT_TRUE(h);
  StderrLog log;
  const fs::path folder = sounds_dir(*h);

  // While the body arrives it is in one hidden part file named after the sound, which no listing
  // shows; at the end it is the sound, and nothing else is left.
  Signal release;
  peers::Reply held = audio("first part ");
  held.pieces = {{release.waiter(), "and the rest"}};
  service.script_api({held});
  auto first = std::async(std::launch::async, [&] { return download(*h, "held", kPath, "Held.mp3"); });
  ASSERT_TRUE(wait_until([&] { return folder_entries(folder).size() == 1; }));
  const auto during = folder_entries(folder);
  EXPECT_TRUE(is_hidden_part_of(during[0], "Held.mp3")) << during[0];
  EXPECT_TRUE(sounds::list_sounds(folder).empty());
  release.fire();
  Answer stored = first.get();
  ASSERT_EQ(stored.kind, Answer::Kind::Value) << stored.error;
  EXPECT_EQ(stored.value["bytes"], 23);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"Held.mp3"});
  std::ifstream in(folder / "Held.mp3", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first part and the rest");

  // Failures after bytes were written, and before any: the folder as it was.
  peers::Reply cut = audio(std::string(70'000, 'c'));
  cut.headers.emplace_back("Content-Length", "100000");
  cut.close_after = true;
  peers::Reply over = audio("");
  over.unstated_length = true;
  over.pieces = {{nullptr, bytes_of(sounds::CATALOG_SOUND_MAX_BYTES / 2)},
                 {nullptr, bytes_of(sounds::CATALOG_SOUND_MAX_BYTES / 2 + 1)}};
  const std::pair<peers::Reply, std::string> failing[] = {
      {cut, std::string(kOfflineText)},
      {over, "That sound's file is too large."},
      {audio(""), "The sound came through empty."},
      {peers::Reply{503, {}, "busy"}, "The sound catalog isn't answering right now. Try again in a moment."},
  };
  for (const auto& [reply, sentence] : failing) {
    service.script_api({reply});
    EXPECT_EQ(error_of(download(*h, "failing", kPath, "Failing.mp3")), sentence);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"Held.mp3"}) << sentence;
  }

  // The app stopping while a body arrives: the part file goes too.
  Signal never;
  peers::Reply stalled = audio("the start ");
  stalled.pieces = {{never.waiter(), "never sent"}};
  service.script_api({stalled});
  h->app().runtime().spawn(download_until_stopped(h->app()));
  ASSERT_TRUE(wait_until([&] { return folder_entries(folder).size() == 2; }));
  EXPECT_TRUE(is_hidden_part_of(folder_entries(folder)[1], "Stopped.mp3") ||
              is_hidden_part_of(folder_entries(folder)[0], "Stopped.mp3"));
  h.reset();
  never.fire();
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"Held.mp3"});
}

}  // namespace
