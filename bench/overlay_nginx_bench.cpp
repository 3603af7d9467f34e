// The overlay server's embedded-asset route beside nginx from Debian, in one run, loopback:
// wrk asks both for the same "/_next/" asset with "Connection: close", one request per
// connection as the overlay server works, and the ratio of requests per second is printed. Two
// assets, the ones nearest 240 KB and 14 KB; three rounds, the servers interleaved, and each
// server's median. nginx (8
// workers) serves the same bytes from a temporary folder with keep-alive off. Bounded: 10 s each.
// Run from a Release build: build/bench/bench/overlay_nginx_bench
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "lib/assets.hpp"
#include "overlay/raw_http.hpp"
#include "temp_home.hpp"

extern char** environ;

using namespace hx::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kWrk = "wrk -t2 -c32 -d10s -H 'Connection: close'";

// The "/_next/" asset whose decoded size is nearest `bytes`.
std::string asset_near(std::size_t bytes) {
  const hx::AssetTable& t = hx::web_assets();
  std::string best;
  std::size_t best_gap = SIZE_MAX;
  for (std::size_t i = 0; i < t.count; ++i) {
    const std::string_view p = t.items[i].path;
    if (!p.starts_with("/_next/")) continue;
    const auto decoded = hx::asset_bytes(p);
    if (!decoded) continue;
    const std::size_t gap = decoded->size() > bytes ? decoded->size() - bytes : bytes - decoded->size();
    if (gap < best_gap) {
      best_gap = gap;
      best = std::string(p);
    }
  }
  return best;
}

// wrk's "Requests/sec:" figure, or nothing.
std::optional<double> run_wrk(const std::string& url) {
  const std::string cmd = std::string(kWrk) + " '" + url + "' 2>&1";
  std::printf("== %s\n", cmd.c_str());
  std::fflush(stdout);
  FILE* out = ::popen(cmd.c_str(), "r");
  if (!out) return std::nullopt;
  std::optional<double> rps;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::fputs(line, stdout);
    double v = 0;
    if (std::sscanf(line, " Requests/sec: %lf", &v) == 1) rps = v;
  }
  ::pclose(out);
  return rps;
}

// nginx in the foreground with a configuration of its own; stopped by its pid.
class Nginx {
 public:
  Nginx(const fs::path& dir, std::uint16_t port) {
    fs::create_directories(dir / "logs");
    const fs::path conf = dir / "nginx.conf";
    std::ofstream(conf) << "daemon off;\nuser root;\nworker_processes 8;\npid " << (dir / "nginx.pid").string()
                        << ";\nerror_log " << (dir / "logs/error.log").string()
                        << ";\nevents { worker_connections 1024; }\n"
                           "http {\n  access_log off;\n  sendfile on;\n  keepalive_timeout 0;\n"
                           "  types { text/javascript js; text/css css; }\n"
                           "  client_body_temp_path " << (dir / "tmp").string() << ";\n"
                           "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << (dir / "root").string()
                        << ";\n    location /_next/static/ { add_header Cache-Control \"public, max-age=3600\"; }\n  }\n}\n";
    const std::string conf_text = conf.string(), prefix = dir.string();
    const char* argv[] = {"nginx", "-p", prefix.c_str(), "-c", conf_text.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace

int main() {
  TempHome home;
  home.apply();
  const std::uint16_t ours = free_port();
  fs::create_directories(home.data_dir());
  std::ofstream(home.data_dir() / "overlay-server.json") << "{\"port\":" << ours << "}";
  Harness h;
  hx::Answer a = h.call("overlay_server");
  if (a.kind != hx::Answer::Kind::Value) {
    std::printf("the server did not start: %s\n", a.error.c_str());
    return 1;
  }
  const std::uint16_t port = a.value.at("port").get<std::uint16_t>();
  const std::vector<std::string> assets{asset_near(240 * 1024), asset_near(14 * 1024)};
  const fs::path dir = home.path() / "nginx";
  for (const std::string& asset : assets) {
    const auto bytes = hx::asset_bytes(asset);
    if (asset.empty() || !bytes) {
      std::printf("no /_next/ asset in the asset table\n");
      return 1;
    }
    // The same bytes under the same path for nginx.
    const fs::path file = dir / "root" / asset.substr(1);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << *bytes;
  }
  fs::create_directories(dir / "tmp");
  const std::uint16_t nginx_port = free_port();
  Nginx nginx(dir, nginx_port);
  if (!nginx.started()) {
    std::printf("nginx did not start (apt-get install nginx-light)\n");
    return 1;
  }
  for (const std::string& asset : assets) {
    const auto bytes = hx::asset_bytes(asset);
    // Both answer the same body before anything is measured.
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
      ready = get(nginx_port, asset).body == *bytes;
      if (!ready) std::this_thread::sleep_for(25ms);
    }
    if (!ready || get(port, asset).body != *bytes) {
      std::printf("the two servers don't answer the same bytes for %s\n", asset.c_str());
      return 1;
    }
  }

  struct Row {
    std::string asset;
    std::size_t bytes;
    std::vector<double> ours, theirs;
  };
  std::vector<Row> rows;
  for (const std::string& asset : assets) rows.push_back({asset, hx::asset_bytes(asset)->size(), {}, {}});
  constexpr int kRounds = 3;
  for (int r = 0; r < kRounds; ++r)
    for (Row& row : rows) {
      const auto overlay_rps = run_wrk("http://127.0.0.1:" + std::to_string(port) + row.asset);
      const auto nginx_rps = run_wrk("http://127.0.0.1:" + std::to_string(nginx_port) + row.asset);
      if (!overlay_rps || !nginx_rps) {
        std::printf("wrk gave no figure (is it installed?)\n");
        return 1;
      }
      row.ours.push_back(*overlay_rps);
      row.theirs.push_back(*nginx_rps);
    }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (const Row& row : rows) {
    for (int r = 0; r < kRounds; ++r)
      std::printf("%s (%zu bytes), round %d: overlay server %.0f req/s, nginx %.0f req/s, ratio %.2f\n",
                  row.asset.c_str(), row.bytes, r, row.ours[r], row.theirs[r], row.ours[r] / row.theirs[r]);
    std::printf("%s (%zu bytes), median: overlay server %.0f req/s, nginx %.0f req/s, ratio %.2f\n", row.asset.c_str(),
                row.bytes, median(row.ours), median(row.theirs), median(row.ours) / median(row.theirs));
  }
  return 0;
}
