// sound_download of a 10 MiB catalogue sound from the loopback fake of the maker's service (its
// own process, hx-fake-service, over TLS) beside curl(1) fetching the same answer from the same
// address with the same token, in one run, rounds interleaved, and sound_preview, the same fetch
// without storing. Printed per round and as medians: each one's throughput (ours: the whole
// command, for sound_download with the file written and synced to disk; curl: its transfer time,
// the file written to the page cache), the ratios, and how far this process grew while
// sound_download ran (its peak resident size over the size before). curl's file is then synced
// too, for a like-for-like figure beside sound_download's. The app runs signed in with a real Secret Service: the program runs
// itself again in a D-Bus session with an unlocked gnome-keyring and a temporary home.
// Run from a Release build: build/bench/bench/sound_download_bench
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/session.hpp"
#include "auth/sign_in.hpp"
#include "harness.hpp"
#include "lib/json.hpp"
#include "node_child.hpp"
#include "sounds/library.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

using namespace hx::test;
using hx::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kBytes = 10 * 1024 * 1024;
constexpr int kRounds = 7;
constexpr const char* kPath = "/api/v1/sounds/bench-sound/audio";

// hx-fake-service in its own process, spoken to one JSON line at a time.
class FakeService {
 public:
  std::optional<Json> line() {
    auto text = child_.read_line();
    if (!text) return std::nullopt;
    auto parsed = hx::parse_strict(*text);
    if (!parsed) return std::nullopt;
    return *parsed;
  }
  std::optional<Json> ask(const Json& req) {
    child_.send_line(req.dump());
    auto answer = line();
    if (!answer || !answer->contains("ok")) {
      std::printf("the fake service refused %s: %s\n", req.dump().c_str(), answer ? answer->dump().c_str() : "no answer");
      return std::nullopt;
    }
    return (*answer)["ok"];
  }
  bool started() const { return child_.started(); }

 private:
  hx::bench::Child child_{{HX_FAKE_SERVICE_PROGRAM}};
};

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::uint64_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  return 0;
}

// The peak resident size starts again from the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::optional<std::string> run(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  return ::pclose(p) == 0 ? std::optional(out) : std::nullopt;
}

double mib_per_s(double seconds) { return static_cast<double>(kBytes) / (1024.0 * 1024.0) / seconds; }

int bench() {
  FakeService service;
  auto first = service.started() ? service.line() : std::nullopt;
  if (!first) {
    std::printf("hx-fake-service did not start\n");
    return 1;
  }
  const std::string connect_to = (*first)["connect_to"], ca_file = (*first)["ca_file"];

  HarnessOptions options;
  options.http_test_seam.connect_to = {connect_to};
  options.http_test_seam.ca_file = ca_file;
  Harness h(std::move(options));
  auto status = [&] { return hx::auth::auth_state_to_json(hx::auth::auth_state_snapshot(h.app()))["status"]; };
  for (int i = 0; i < 12000; ++i) {
    auto boot = h.app().state<hx::AppState>().last_boot_status();
    if (boot && boot->message != "Starting up…" && boot->message != "Restoring your account…") break;
    std::this_thread::sleep_for(5ms);
  }
  hx::Answer begun = h.call("auth_begin");
  auto landed = begun.kind == hx::Answer::Kind::Value ? service.ask({{"visit", begun.value["url"]}}) : std::nullopt;
  if (!landed) return 1;
  hx::auth::deliver_deep_link(h.app(), landed->get<std::string>());
  if (!wait_until([&] { return status() == "signed_in"; })) {
    std::printf("the sign-in did not finish\n");
    return 1;
  }
  auto issued = service.ask({{"issued", true}});
  std::string token;
  for (const auto& s : *issued)
    if (s.get<std::string>().rfind("at-", 0) == 0) token = s.get<std::string>();
  const fs::path folder = *hx::sounds::sounds_folder_path(h.app());
  const fs::path curl_file = folder.parent_path() / "curl-download.mp3";
  const std::string curl = "curl -sS -o '" + curl_file.string() + "' -w '%{time_total} %{size_download}' --connect-to '" +
                           connect_to + "' --cacert '" + ca_file + "' -H 'Authorization: Bearer " + token +
                           "' -H 'Accept: audio/*' 'https://halvetrix.app" + kPath + "'";

  // Seconds of one command's call, or nothing when it failed.
  auto timed = [&](const char* command, const Json& args) -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    hx::Answer got = h.call(command, args);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bool ok = got.kind == hx::Answer::Kind::Bytes ? got.bytes.size() == kBytes
                                                        : got.kind == hx::Answer::Kind::Value && got.value["bytes"] == kBytes;
    if (!ok) {
      std::printf("%s failed: %s\n", command, ok_of(got).c_str());
      return std::nullopt;
    }
    if (got.kind == hx::Answer::Kind::Value) fs::remove(folder / got.value["file"].get<std::string>());
    return s;
  };
  std::vector<double> downloads, previews, curls, synced, peaks;
  for (int round = 0; round < kRounds; ++round) {
    const Json one{{"bytes", kBytes}};
    if (!service.ask({{"script_api", Json::array({one, one, one})}})) return 1;
    reset_peak();
    const std::uint64_t before = status_bytes("VmRSS");
    auto download = timed("sound_download", {{"id", "bench-sound"}, {"path", kPath}, {"file", "Bench.mp3"}});
    const std::uint64_t peak = status_bytes("VmHWM");
    auto preview = timed("sound_preview", {{"path", kPath}});
    if (!download || !preview) return 1;

    auto out = run(curl);
    double curl_s = 0;
    std::size_t curl_bytes = 0;
    if (!out || std::sscanf(out->c_str(), "%lf %zu", &curl_s, &curl_bytes) != 2 || curl_bytes != kBytes) {
      std::printf("curl gave no figure: %s\n", out ? out->c_str() : "it failed");
      return 1;
    }
    // curl's file synced to disk as sound_download's is, for the like-for-like figure.
    const auto s0 = std::chrono::steady_clock::now();
    if (!run("sync '" + curl_file.string() + "'")) return 1;
    const double synced_s = curl_s + std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
    fs::remove(curl_file);
    const double grew = (static_cast<double>(peak) - static_cast<double>(before)) / (1024.0 * 1024.0);
    std::printf(
        "round %d: sound_download %.1f MiB/s (%.1f ms), sound_preview %.1f MiB/s (%.1f ms), curl %.1f MiB/s "
        "(%.1f ms, %.1f ms with its file synced); ratios %.2f and %.2f, synced %.2f; the process grew %.1f MiB at "
        "its peak during sound_download\n",
        round, mib_per_s(*download), *download * 1000, mib_per_s(*preview), *preview * 1000, mib_per_s(curl_s),
        curl_s * 1000, synced_s * 1000, curl_s / *download, curl_s / *preview, synced_s / *download, grew);
    std::fflush(stdout);
    downloads.push_back(*download);
    previews.push_back(*preview);
    curls.push_back(curl_s);
    synced.push_back(synced_s);
    peaks.push_back(grew);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf(
      "median: sound_download %.1f MiB/s, sound_preview %.1f MiB/s, curl %.1f MiB/s (%.1f MiB/s with its file "
      "synced); ratios: download %.2f (%.2f to curl with its file synced), preview %.2f; largest growth %.1f MiB\n",
      mib_per_s(median(downloads)), mib_per_s(median(previews)), mib_per_s(median(curls)), mib_per_s(median(synced)),
      median(curls) / median(downloads), median(synced) / median(downloads), median(curls) / median(previews),
      *std::max_element(peaks.begin(), peaks.end()));
  return 0;
}

}  // namespace

int main() {
  if (std::getenv("HX_KEYRING_CHILD")) return bench();
  TempHome home;
  const std::string self = fs::read_symlink("/proc/self/exe");
  const std::string cmd = home.env() +
                          " HX_KEYRING_CHILD=1 dbus-run-session -- sh -c "
                          "'eval \"$(printf pw | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null; "
                          "exec \"$0\"' '" + self + "'";
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;
}
