// app_stats: the process tree read from a folder in the shape of /proc (exact figures), the real
// /proc with real child processes, the rates on the manual clock, and the answer's keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "harness.hpp"
#include "lib/net_counters.hpp"
#include "live/hub.hpp"
#include "stats/stats.hpp"
#include "temp_home.hpp"

namespace {

using namespace hx;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A folder with the files of /proc that the sampler reads, written as the kernel writes them.
class FakeProcRoot {
 public:
  FakeProcRoot() {
    char name[] = "/tmp/hx-fake-proc-XXXXXX";
    root_ = ::mkdtemp(name);
    write("stat",
          "cpu  1207312 2380 312671 48213840 25117 0 4630 0 0 0\n"
          "cpu0 301212 601 78012 12051233 6273 0 2913 0 0 0\n"
          "cpu1 302147 598 78391 12053290 6316 0 705 0 0 0\n"
          "cpu2 301994 590 77980 12054125 6251 0 512 0 0 0\n"
          "cpu3 301959 591 78288 12055192 6277 0 500 0 0 0\n"
          "intr 98213321 9 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n"
          "ctxt 187314562\nbtime 1765900000\nprocesses 61234\nprocs_running 2\nprocs_blocked 0\n");
    write("meminfo",
          "MemTotal:       16314156 kB\nMemFree:         5123412 kB\nMemAvailable:    9876544 kB\n"
          "Buffers:          312044 kB\nCached:          4213312 kB\nSwapCached:            0 kB\n");
  }
  ~FakeProcRoot() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  const fs::path& path() const { return root_; }

  // One process: its stat line (name in parentheses as the kernel cuts it), statm and exe link.
  void process(uint32_t pid, uint32_t ppid, std::string comm, uint64_t rss_pages, uint64_t ticks,
               std::optional<std::string> exe) {
    const fs::path dir = root_ / std::to_string(pid);
    fs::create_directories(dir);
    const uint64_t utime = ticks * 3 / 4, stime = ticks - ticks * 3 / 4;
    write(std::to_string(pid) + "/stat",
          std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) + " " + std::to_string(ppid) +
              " " + std::to_string(ppid) + " 0 -1 4194560 31873 1203 12 0 " + std::to_string(utime) + " " +
              std::to_string(stime) + " 3 1 20 0 23 0 2176311 2491318272 " + std::to_string(rss_pages) +
              " 18446744073709551615 94727312629760 94727330111045 140724603453712 0 0 0 0 4096 "
              "17663 0 0 0 17 2 0 0 0 0 0 94727332210320 94727332905696 94727364317184 "
              "140724603461371 140724603461405 140724603461405 140724603465691 0\n");
    write(std::to_string(pid) + "/statm",
          "616044 " + std::to_string(rss_pages) + " 20110 4268 0 98121 0\n");
    std::error_code ec;
    fs::remove(dir / "exe", ec);
    if (exe) fs::create_symlink(*exe, dir / "exe");
  }

  void set_ticks(uint32_t pid, uint64_t ticks) {
    auto text = read(std::to_string(pid) + "/stat");
    // Rewritten through process(): the rest of the line stays as it was.
    const auto close = text.rfind(')');
    const std::string comm = text.substr(text.find('(') + 1, close - text.find('(') - 1);
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string w; rest >> w;) f.push_back(w);
    std::error_code ec;
    auto exe = fs::read_symlink(root_ / std::to_string(pid) / "exe", ec);
    process(pid, static_cast<uint32_t>(std::stoul(f[1])), comm, std::stoull(f[21]), ticks,
            ec ? std::nullopt : std::optional<std::string>(exe.string()));
  }

  void remove(uint32_t pid) { fs::remove_all(root_ / std::to_string(pid)); }

  // The start time after boot (field 22): a new process that takes a pid starts later.
  void set_start(uint32_t pid, uint64_t started) {
    const std::string rel = std::to_string(pid) + "/stat";
    std::string text = read(rel);
    const auto at = text.find(" 2176311 ");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 9, " " + std::to_string(started) + " ");
    write(rel, text);
  }

 private:
  void write(const std::string& rel, const std::string& text) { std::ofstream(root_ / rel) << text; }
  std::string read(const std::string& rel) {
    std::ifstream in(root_ / rel);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root_;
};

constexpr const char* kWebProcessExe = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess";
constexpr const char* kNetworkProcessExe = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess";

// The app (4000) with 14 processes below it, and processes of the rest of the system around it.
void fill_tree(FakeProcRoot& proc) {
  proc.process(1, 0, "systemd", 3000, 9000, std::nullopt);  // another user's: no readable link
  proc.process(900, 1, "bash", 1200, 40, "/usr/bin/bash");
  proc.process(4000, 900, "halvetrix", 60000, 1000, "/opt/halvetrix/bin/halvetrix");
  proc.process(4001, 4000, "WebKitWebProces", 90000, 2000, kWebProcessExe);
  proc.process(4002, 4000, "WebKitNetworkPr", 20000, 300, kNetworkProcessExe);
  proc.process(4003, 4001, "WebKitWebProces", 45000, 100, kWebProcessExe);  // a grandchild
  for (uint32_t i = 0; i < 11; ++i)
    proc.process(4010 + i, i < 6 ? 4000 : 4002, "helper-" + std::to_string(i), 1000 + 100 * i, 10 * i,
                 "/usr/libexec/halvetrix/helper-" + std::to_string(i));
  proc.process(5000, 900, "obs", 250000, 12000, "/usr/bin/obs");  // a sibling, not ours
}

uint64_t page_bytes() { return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }

TEST(AppStats, TheTreeFromTheOwnProcess) {
  FakeProcRoot proc;
  fill_tree(proc);
  ManualClock clock;
  stats::ProcessSampler sampler(clock.now(), {proc.path(), 4000});

  stats::RawStats first = stats::sample_processes(sampler, clock, {}, 0, 0);
  EXPECT_EQ(first.pid, 4000u);
  EXPECT_EQ(first.cores, 4u);
  EXPECT_EQ(first.system_total_bytes, 16314156ull * 1024);
  EXPECT_EQ(first.system_used_bytes, (16314156ull - 9876544) * 1024);
  // 15 processes, 12 shown, largest first; the sums cover all 15.
  ASSERT_EQ(first.processes.size(), 12u);
  const uint64_t helpers = 11 * 1000 + 100 * (10 * 11 / 2);
  EXPECT_EQ(first.app_bytes, 60000 * page_bytes());
  EXPECT_EQ(first.windows_bytes, (90000 + 45000) * page_bytes());
  EXPECT_EQ(first.other_bytes, (20000 + helpers) * page_bytes());
  EXPECT_EQ(first.total_bytes, (60000 + 90000 + 45000 + 20000 + helpers) * page_bytes());
  const auto& top = first.processes;
  EXPECT_EQ(top[0].pid, 4001u);
  EXPECT_EQ(top[0].name, "WebKitWebProcess");  // from the executable: the short name is cut
  EXPECT_EQ(top[0].kind, "window");
  EXPECT_EQ(top[1].pid, 4000u);
  EXPECT_EQ(top[1].kind, "app");
  EXPECT_EQ(top[2].pid, 4003u);
  EXPECT_EQ(top[3].name, "WebKitNetworkProcess");
  EXPECT_EQ(top[3].kind, "other");
  EXPECT_EQ(top[4].name, "helper-10");
  for (size_t i = 1; i < top.size(); ++i) EXPECT_GE(top[i - 1].memory_bytes, top[i].memory_bytes);
  // Processor use needs two refreshes.
  EXPECT_EQ(first.cpu_percent, 0.0);

  // 2 s later, on 4 cores: each tick (1/CLK_TCK s) of use is a share of 8 s of processor time.
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  clock.advance(2s);
  proc.set_ticks(4000, 1000 + 80);
  proc.set_ticks(4001, 2000 + 160);
  for (uint32_t i = 0; i < 11; ++i) proc.set_ticks(4010 + i, 10 * i + 4);  // the three smallest (4010..4012) not shown
  proc.set_ticks(5000, 12000 + 800);  // not ours
  stats::RawStats second = stats::sample_processes(sampler, clock, {}, 0, 0);
  const double share = 100.0 / tick / 2.0 / 4.0;
  double listed = 0;
  for (const auto& e : second.processes) listed += e.cpu_percent;
  EXPECT_NEAR(second.cpu_percent, (80 + 160 + 11 * 4) * share, 1e-3);
  EXPECT_NEAR(listed, (80 + 160 + 8 * 4) * share, 1e-3);
  EXPECT_NEAR(second.processes[1].cpu_percent, 80 * share, 1e-4);
  EXPECT_EQ(stats::stats_json(second)["cpuPercent"].get<double>(), second.cpu_percent);

  // A process that ended is gone; the sum over all cores is clamped to 100 in the answer.
  proc.remove(4003);
  clock.advance(1s);
  proc.set_ticks(4000, 1080 + static_cast<uint64_t>(tick) * 8);  // 8 s of processor in 1 s
  stats::RawStats third = stats::sample_processes(sampler, clock, {}, 0, 0);
  EXPECT_EQ(third.windows_bytes, 90000 * page_bytes());
  EXPECT_NEAR(third.cpu_percent, 200.0, 1e-3);
  EXPECT_EQ(stats::stats_json(third)["cpuPercent"].get<double>(), 100.0);
}

TEST(AppStats, NamesAndKinds) {
  FakeProcRoot proc;
  proc.process(10, 1, "halvetrix", 100, 0, "/opt/halvetrix/bin/halvetrix");
  proc.process(11, 10, "WebKitWebProces", 90, 0, std::nullopt);                   // no link: the short name
  proc.process(12, 10, "x", 80, 0, "/home/robin/My WebKitWebProcess copy (deleted)");
  proc.process(13, 10, "tool (old) )", 70, 0, "/usr/bin/caf\xc3\xa9-\xff");        // odd bytes
  proc.process(14, 10, "webview2", 60, 0, "/usr/bin/msedgewebview2");
  ManualClock clock;
  stats::ProcessSampler sampler(clock.now(), {proc.path(), 10});
  auto s = stats::sample_processes(sampler, clock, {}, 0, 0);
  std::vector<std::string> seen;
  for (const auto& e : s.processes) seen.push_back(std::to_string(e.pid) + " " + e.name + " " + e.kind);
  EXPECT_EQ(seen, (std::vector<std::string>{"10 halvetrix app", "11 WebKitWebProces other",
                                            "12 My WebKitWebProcess copy window",
                                            "13 caf\xc3\xa9-\xef\xbf\xbd other", "14 msedgewebview2 other"}));
}

// Names the kernel writes with blanks, parentheses and line breaks, a process that ends between
// its stat line and its memory, and a pid a new process took between two refreshes.
TEST(AppStats, HostileProcessTables) {
  FakeProcRoot proc;
  proc.process(10, 1, "halvetrix", 100, 0, "/opt/halvetrix/bin/halvetrix");
  proc.process(11, 10, "a) R 1 1 1 0", 90, 1000, std::nullopt);
  proc.process(12, 10, "two\nlines)", 80, 500, std::nullopt);
  ManualClock clock;
  stats::ProcessSampler sampler(clock.now(), {proc.path(), 10});
  auto first = stats::sample_processes(sampler, clock, {}, 0, 0);
  ASSERT_EQ(first.processes.size(), 3u);
  EXPECT_EQ(first.processes[1].name, "a) R 1 1 1 0");
  EXPECT_EQ(first.processes[2].name, "two\nlines)");

  // 2 s later pid 11 is a process that started after the first refresh, with more processor time
  // than the old one had: its use since then is not the difference of the two.
  const auto tick = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  clock.advance(2s);
  proc.process(11, 10, "newcomer", 90, 1000 + 40 * tick, std::nullopt);
  proc.set_start(11, 2176311 + 100 * tick);
  proc.set_ticks(12, 500 + tick);
  auto second = stats::sample_processes(sampler, clock, {}, 0, 0);
  ASSERT_EQ(second.processes.size(), 3u);
  EXPECT_EQ(second.processes[1].name, "newcomer");
  EXPECT_EQ(second.processes[1].cpu_percent, 0.0f);
  EXPECT_NEAR(second.processes[2].cpu_percent, 100.0 / 2 / 4, 1e-3);  // 1 s in 2 s on 4 cores
  EXPECT_NEAR(second.cpu_percent, 12.5, 1e-3);
}

TEST(AppStats, RatesNeedHalfASecond) {
  FakeProcRoot proc;
  proc.process(10, 1, "halvetrix", 100, 0, "/opt/halvetrix/bin/halvetrix");
  ManualClock clock;
  stats::ProcessSampler sampler(clock.now(), {proc.path(), 10});
  auto sample = [&] { return stats::sample_processes(sampler, clock, {}, 0, 0); };

  auto first = sample();
  EXPECT_EQ(first.sent_per_sec, 0.0);
  EXPECT_EQ(first.received_per_sec, 0.0);
  count_exchange(1000, 3000);
  clock.advance(1s);
  auto second = sample();
  EXPECT_DOUBLE_EQ(second.sent_per_sec, 1500.0);
  EXPECT_DOUBLE_EQ(second.received_per_sec, 3500.0);
  EXPECT_EQ(second.requests, first.requests + 1);

  // 0.3 s later: the same rates; 0.6 s after the stored sample: new ones.
  count_exchange(0, 0);
  clock.advance(300ms);
  auto third = sample();
  EXPECT_DOUBLE_EQ(third.sent_per_sec, 1500.0);
  EXPECT_DOUBLE_EQ(third.received_per_sec, 3500.0);
  EXPECT_EQ(third.sent_bytes, second.sent_bytes + 500);
  clock.advance(300ms);
  auto fourth = sample();
  EXPECT_NEAR(fourth.sent_per_sec, 500 / 0.6, 1e-9);
  EXPECT_NEAR(fourth.received_per_sec, 500 / 0.6, 1e-9);

  // A counter below the stored sample gives 0, not a huge number.
  sampler.net->sent += 1'000'000;
  clock.advance(1s);
  auto fifth = sample();
  EXPECT_EQ(fifth.sent_per_sec, 0.0);
  EXPECT_EQ(fifth.uptime_sec, 2u);
}

// The keys of the answer in order, the null figures, and the answer when the snapshot failed.
TEST(AppStats, TheAnswersShape) {
  auto keys = [](const Json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
  };
  const std::vector<std::string> top = {"pid",     "uptimeSec", "cores",   "cpuPercent", "threads",
                                        "memory",  "processes", "gpu",     "network",    "plugins",
                                        "streams", "youtubeRequests", "at"};
  stats::RawStats raw;
  raw.processes.push_back({7, "halvetrix", "app", 4096, 1.5f});
  raw.plugins.push_back({"hx.stopped", "Stopped one", false, 777});
  raw.cpu_percent = NAN;
  Json j = stats::stats_json(raw);
  EXPECT_EQ(keys(j), top);
  EXPECT_EQ(keys(j["memory"]), (std::vector<std::string>{"appBytes", "windowsBytes", "otherBytes", "totalBytes",
                                                          "systemTotalBytes", "systemUsedBytes"}));
  EXPECT_EQ(keys(j["network"]), (std::vector<std::string>{"sentBytes", "receivedBytes", "sentPerSec",
                                                           "receivedPerSec", "requests", "obsSentBytes",
                                                           "obsReceivedBytes"}));
  EXPECT_EQ(j["processes"][0].dump(), R"({"pid":7,"name":"halvetrix","kind":"app","memoryBytes":4096,"cpuPercent":1.5})");
  EXPECT_EQ(j["plugins"][0].dump(), R"({"id":"hx.stopped","name":"Stopped one","running":false,"memoryBytes":0})");
  EXPECT_TRUE(j["cpuPercent"].is_null());
  EXPECT_TRUE(j["threads"].is_null());
  EXPECT_EQ(j["gpu"].dump(),
            R"({"available":false,"name":null,"utilizationPercent":null,"dedicatedBytes":null,"sharedBytes":null,)"
            R"("totalDedicatedBytes":null,"note":"Graphics use isn't shown on this system."})");

  Json empty = stats::empty_stats_json();
  EXPECT_EQ(keys(empty), top);
  EXPECT_EQ(empty.dump(),
            R"({"pid":0,"uptimeSec":0,"cores":0,"cpuPercent":0.0,"threads":null,"memory":{"appBytes":0,)"
            R"("windowsBytes":0,"otherBytes":0,"totalBytes":0,"systemTotalBytes":0,"systemUsedBytes":0},)"
            R"("processes":[],"gpu":{"available":false,"name":null,"utilizationPercent":null,)"
            R"("dedicatedBytes":null,"sharedBytes":null,"totalDedicatedBytes":null,"note":null},)"
            R"("network":{"sentBytes":0,"receivedBytes":0,"sentPerSec":0.0,"receivedPerSec":0.0,"requests":0,)"
            R"("obsSentBytes":0,"obsReceivedBytes":0},"plugins":[],"streams":0,"youtubeRequests":0,"at":0})");
}

// Children that wait on a pipe until the test ends.
class ChildProcesses {
 public:
  explicit ChildProcesses(int n) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    for (int i = 0; i < n; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        char c;
        ::close(fds_[1]);
        while (::read(fds_[0], &c, 1) > 0) {}
        ::_exit(0);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~ChildProcesses() {
    ::close(fds_[0]);
    ::close(fds_[1]);  // the children's read ends
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  const std::vector<pid_t>& pids() const { return pids_; }

 private:
  int fds_[2] = {-1, -1};
  std::vector<pid_t> pids_;
};

TEST(AppStats, TheRealProcessTreeThroughTheCommand) {
  test::TempHome home;
  home.apply();
  ChildProcesses children(14);
  ASSERT_EQ(children.pids().size(), 14u);
  test::Harness h;

  Answer a = h.call("app_stats");
  ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error;
  const Json& s = a.value;
  EXPECT_EQ(s["pid"], ::getpid());
  EXPECT_GE(s["cores"].get<uint64_t>(), 1u);
  EXPECT_EQ(s["cores"].get<long>(), std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  ASSERT_EQ(s["processes"].size(), 12u);
  uint64_t listed = 0;
  bool app_listed = false;
  for (const auto& p : s["processes"]) {
    listed += p["memoryBytes"].get<uint64_t>();
    if (p["pid"] == ::getpid()) {
      app_listed = true;
      EXPECT_EQ(p["kind"], "app");
      EXPECT_EQ(p["name"], fs::read_symlink("/proc/self/exe").filename().string());
    } else {
      EXPECT_NE(std::find(children.pids().begin(), children.pids().end(), p["pid"].get<pid_t>()),
                children.pids().end());
    }
  }
  EXPECT_TRUE(app_listed);
  // The three not shown still count.
  EXPECT_GT(s["memory"]["totalBytes"].get<uint64_t>(), listed);
  EXPECT_EQ(s["memory"]["totalBytes"], s["memory"]["appBytes"].get<uint64_t>() +
                                           s["memory"]["windowsBytes"].get<uint64_t>() +
                                           s["memory"]["otherBytes"].get<uint64_t>());
  EXPECT_GT(s["memory"]["systemTotalBytes"].get<uint64_t>(), s["memory"]["systemUsedBytes"].get<uint64_t>());
  EXPECT_GT(s["memory"]["systemUsedBytes"].get<uint64_t>(), 0u);
  EXPECT_GE(s["at"].get<int64_t>(), h.app().clock().unix_ms() - 60'000);

  // Only the chat simulator watched: no stream counts.
  ASSERT_EQ(h.call("plugin_simulate", {{"spec", {{"kind", "text"}}}}).kind, Answer::Kind::Value);
  ASSERT_EQ(live::live_states(h.app().state<live::LiveHub>()).size(), 1u);
  EXPECT_EQ(h.call("app_stats").value["streams"], 0);
  h.call("plugin_simulate_stop");
}

}  // namespace
