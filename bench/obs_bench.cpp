// Requests per second and round trips of a light request (GetVersion) over one OBS connection,
// against the loopback fake and against real OBS Studio (started here under its own Xvfb).
//   build-rel/bench/obs_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "auth/secrets.hpp"
#include "harness.hpp"
#include "obs/client.hpp"
#include "peers/obs/fake_obs.hpp"
#include "peers/obs/real_obs.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

namespace {

using hx::Json;

// One OBS, fake or real, with an app connected to it. Members are destroyed in reverse order, so
// the harness goes before the OBS it talks to, and the temporary home goes last. A non-empty
// `error` means the peer can't be used, and `h` may then be null: check it before calling anything
// else.
struct Peer {
  hx::test::TempHome home;
  std::unique_ptr<hx::peers::FakeObs> fake;
  std::unique_ptr<hx::peers::RealObs> real;
  std::unique_ptr<hx::test::Harness> h;
  std::string error;

  explicit Peer(bool use_real) {
    home.apply();
    std::string password = "bench-password";
    uint16_t port = 0;
    if (use_real) {
      real = hx::peers::RealObs::start(password, &error);
      // Leaves `h` null, so callers rely on `error` having been filled by the failed start.
      if (!real) return;
      port = real->port();
    } else {
      hx::peers::FakeObsScript script;
      script.password = password;
      fake = std::make_unique<hx::peers::FakeObs>(script);
      port = fake->port();
    }
    h = std::make_unique<hx::test::Harness>();
    Json state = h->call("obs_connect", {{"host", "127.0.0.1"}, {"port", port}, {"password", password}}).value;
    if (state["status"] != "connected") error = "not connected: " + state.dump();
  }
  hx::obs::ObsClient& client() { return h->app().state<hx::obs::ObsClient>(); }

  // The failure sentence, or "" when OBS answered.
  static hx::Task<std::string> ask(hx::obs::ObsClient* client) {
    std::string type = "GetVersion";
    std::optional<Json> no_data;
    auto answer = co_await client->request(std::move(type), std::move(no_data), hx::obs::kRequestDeadline);
    co_return answer ? std::string() : answer.error();
  }
  // Queues the request on the app's runtime and returns at once; the future gets the answer's
  // failure text, or rethrows what the task threw. Waiting on it blocks the calling thread, so
  // call this from outside the runtime.
  std::future<std::string> get_version() {
    return boost::asio::co_spawn(h->app().runtime().executor(), ask(&client()), boost::asio::use_future);
  }
};

// Each peer is made on first use and kept until the program ends, so the benchmarks of one kind
// share a connection. Real OBS is started only when a real benchmark runs, while the fake is made
// in either case.
Peer& peer(bool real) {
  static Peer fake_peer(false);
  if (!real) return fake_peer;
  static Peer real_peer(true);
  return real_peer;
}

void GetVersionRoundTrip(benchmark::State& state, bool real) {
  Peer& p = peer(real);
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The sample covers the hop to the runtime and the wake-up of this thread as well as OBS's own
    // answer.
    const std::string error = p.get_version().get();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    // With 200 sorted samples the median is the one at index 100 and the 99th percentile the one
    // at index 198.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  state.SetItemsProcessed(state.iterations());
}

// `depth` requests in flight at once over the same connection.
void GetVersionPipelined(benchmark::State& state, bool real) {
  Peer& p = peer(real);
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const auto depth = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::future<std::string>> answers;
    // All requests are started before the first wait. The next batch starts only once the slowest
    // answer of this one is in, so fewer than `depth` are in flight towards a batch's end.
    for (size_t i = 0; i < depth; ++i) answers.push_back(p.get_version());
    for (auto& a : answers)
      if (const std::string error = a.get(); !error.empty()) state.SkipWithError(error.c_str());
  }
  // Counts requests, not batches: 10 passes at depth 32 are 320 items.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(depth));
}

// Real time matters here, as this thread mostly sleeps on a future and its CPU time would make the
// rates look far too high.
BENCHMARK_CAPTURE(GetVersionRoundTrip, fake, false)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(GetVersionPipelined, fake, false)->Arg(32)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(GetVersionRoundTrip, real_obs, true)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(GetVersionPipelined, real_obs, true)->Arg(32)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
