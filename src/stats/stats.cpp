/*
 * Measures what the application and its descendant processes use, from the text files of a
 * proc-style folder, and shapes the result as the JSON of app_stats. On the blocking pool,
 * app_stats gathers the plugin and stream figures, then holds the sampler's lock while
 * sample_processes reads the process table, walks the tree from the own pid and sums it up.
 * Processor shares and network rates are differences, so ProcessSampler keeps the previous
 * readings between calls. A file that can't be read gives a default or leaves its process out; an
 * exception gives empty_stats_json, which has the same keys.
 */
#include "stats/stats.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/app.hpp"
#include "lib/net_counters.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "live/hub.hpp"
#include "plugins/manager.hpp"
#include "state/app_state.hpp"

namespace hx::stats {

namespace {

namespace fs = std::filesystem;

// One process as its stat line gives it.
struct ProcStat {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::string comm;
  std::uint64_t ticks = 0;       // user + system time
  std::uint64_t started = 0;     // start time after boot: tells a reused pid from the process before
};

// Reads to the end of the stream instead of asking for a size first, since proc files report a
// size of 0. Nothing means the file could not be opened; an opened file without content gives an
// empty string, which the parsers have to handle.
std::optional<std::string> read_small_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Accepts decimal digits only: an empty text, a sign, a blank or more than 20 characters gives
// nothing. read_process_table also uses it to tell process folders from the other names.
std::optional<std::uint64_t> to_u64(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The pieces are views into `s`, so the text must outlive them. Runs of blanks and a trailing
// newline give no empty piece, which keeps the field numbers right; a tab does not separate.
std::vector<std::string_view> split_blanks(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < s.size()) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\n')) ++at;
    std::size_t end = at;
    while (end < s.size() && s[end] != ' ' && s[end] != '\n') ++end;
    if (end > at) out.push_back(s.substr(at, end - at));
    at = end;
  }
  return out;
}

// "pid (comm) state ppid … utime stime …": the name may hold blanks and parentheses, so the
// fields are counted from the last ")".
std::optional<ProcStat> parse_stat_line(std::string_view line) {
  // The first "(" and the last ")" enclose the name: "12 (a) b) S 1 …" gives the name "a) b",
  // fields[0] "S" and fields[1] "1".
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto pid = to_u64(trim_ascii(line.substr(0, open)));
  auto fields = split_blanks(line.substr(close + 1));
  // fields[0] is the state (field 3), so field n is fields[n - 3].
  if (!pid || fields.size() < 20) return std::nullopt;
  // The parent is field 4, user and system time are fields 14 and 15, and the start time is field
  // 22, hence fields[19] and the minimum of 20 checked above.
  auto ppid = to_u64(fields[1]);
  auto utime = to_u64(fields[11]);
  auto stime = to_u64(fields[12]);
  auto started = to_u64(fields[19]);
  if (!ppid || !utime || !stime || !started) return std::nullopt;
  return ProcStat{static_cast<std::uint32_t>(*pid), static_cast<std::uint32_t>(*ppid),
                  std::string(line.substr(open + 1, close - open - 1)), *utime + *stime, *started};
}

// Every process of the table; one that ends while it is read is left out.
std::map<std::uint32_t, ProcStat> read_process_table(const fs::path& root) {
  std::map<std::uint32_t, ProcStat> out;
  std::error_code ec;
  // The error_code forms keep a folder that can't be listed from throwing; an error ends the walk
  // with what was gathered so far.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Names that aren't numbers, such as "meminfo", are no processes.
    if (!to_u64(name)) continue;
    auto text = read_small_file(it->path() / "stat");
    if (!text) continue;
    if (auto st = parse_stat_line(*text)) out.emplace(st->pid, std::move(*st));
  }
  return out;
}

// The name of the executable; the kernel's short name (cut to 15 characters) when the link
// can't be read.
std::string process_name(const fs::path& dir, const std::string& comm) {
  std::error_code ec;
  fs::path exe = fs::read_symlink(dir / "exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    // The kernel adds this suffix to the link's target once the running executable was removed or
    // replaced; without it the process keeps its usual name.
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    if (!name.empty()) return utf8_lossy(name);
  }
  return utf8_lossy(comm);
}

// The second field of statm is the resident size in pages: 2560 pages of 4096 bytes give 10485760.
// Anything unreadable counts as 0, so the process still appears in the list.
std::uint64_t resident_bytes(const fs::path& dir) {
  auto text = read_small_file(dir / "statm");
  if (!text) return 0;
  auto fields = split_blanks(*text);
  if (fields.size() < 2) return 0;
  auto pages = to_u64(fields[1]);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages && page > 0 ? *pages * static_cast<std::uint64_t>(page) : 0;
}

// The "cpuN" lines of the root's stat file; 1 when there are none.
std::uint32_t logical_cores(const fs::path& root) {
  auto text = read_small_file(root / "stat");
  // Only lines with a digit right after "cpu" count, which leaves out the total line "cpu  …". The
  // result is a divisor in sample_processes, so it must not be 0.
  std::uint32_t n = 0;
  if (text) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 3 && line.starts_with("cpu") && line[3] >= '0' && line[3] <= '9') ++n;
  }
  return n == 0 ? 1 : n;
}

// Total and used memory: MemTotal less MemAvailable (or, on old kernels, less the free,
// buffer and cache memory).
std::pair<std::uint64_t, std::uint64_t> system_memory(const fs::path& root) {
  auto text = read_small_file(root / "meminfo");
  if (!text) return {0, 0};
  std::map<std::string, std::uint64_t, std::less<>> kb;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto fields = split_blanks(std::string_view(line).substr(colon + 1));
    if (fields.empty()) continue;
    // The values are kept in bytes: "MemTotal:  16384 kB" is stored as 16777216. Lines without a
    // leading number are skipped.
    if (auto v = to_u64(fields[0])) kb[line.substr(0, colon)] = *v * 1024;
  }
  auto get = [&](std::string_view key) { auto it = kb.find(key); return it == kb.end() ? 0 : it->second; };
  const std::uint64_t total = get("MemTotal");
  std::uint64_t available = kb.contains("MemAvailable") ? get("MemAvailable")
                                                          : get("MemFree") + get("Buffers") + get("Cached");
  // The min keeps the unsigned subtraction from wrapping when more is reported available than the
  // total.
  return {total, total - std::min(total, available)};
}

// The own pid and every descendant, depth first, each once.
std::vector<std::uint32_t> process_tree(const std::map<std::uint32_t, ProcStat>& table, std::uint32_t own) {
  // The table only links a process to its parent, so the links are turned round first. Parent 0
  // means there is no parent process to hang it under.
  std::map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (const auto& [pid, st] : table)
    if (st.ppid != 0) children[st.ppid].push_back(pid);
  std::vector<std::uint32_t> out, stack{own};
  // The table is not read at one instant, so reused pids could link in a circle; each pid is
  // expanded once, which ends the walk regardless.
  std::map<std::uint32_t, bool> seen;
  while (!stack.empty()) {
    const std::uint32_t pid = stack.back();
    stack.pop_back();
    if (seen[pid]) continue;
    seen[pid] = true;
    out.push_back(pid);
    auto it = children.find(pid);
    if (it == children.end()) continue;
    // Pushed in reverse so that the lowest pid is popped first: with 10 as own pid, children 20
    // and 30, and 25 under 20, the order is 10, 20, 25, 30.
    for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) stack.push_back(*c);
  }
  return out;
}

// A counter that did not grow gives 0 instead of a wrapped unsigned difference. The caller must
// pass a positive number of seconds.
double per_second(std::uint64_t now, std::uint64_t then, double seconds) {
  return now > then ? static_cast<double>(now - then) / seconds : 0.0;
}

// The rates between the stored sample and now, once at least half a second has passed.
void take_rates(ProcessSampler& s, const Clock& clock, RawStats& out) {
  const NetCounters& c = net_counters();
  NetSample now{clock.now(), c.sent_bytes.load(), c.received_bytes.load(), c.requests.load(),
                c.obs_sent_bytes.load(), c.obs_received_bytes.load()};
  out.sent_bytes = now.sent;
  out.received_bytes = now.received;
  out.requests = now.requests;
  out.obs_sent_bytes = now.obs_sent;
  out.obs_received_bytes = now.obs_received;
  if (s.net) {
    const auto elapsed = now.at - s.net->at;
    // A call that comes sooner repeats the stored rates and leaves the stored sample alone, so
    // frequent calls still add up to a full interval. 6000 bytes over 2 seconds give 3000 per
    // second.
    if (elapsed >= kRateInterval) {
      const double seconds = std::chrono::duration<double>(elapsed).count();
      s.sent_per_sec = per_second(now.sent, s.net->sent, seconds);
      s.received_per_sec = per_second(now.received, s.net->received, seconds);
      s.net = now;
    }
  } else {
    // The first call only sets the starting point for later rates.
    s.net = now;
  }
  out.sent_per_sec = s.sent_per_sec;
  out.received_per_sec = s.received_per_sec;
}

// JSON has no NaN or infinity, so those become null.
Json null_or(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

// An own_pid of 0 stands for the running process; a source that sets another pid makes that one
// the root of the tree.
ProcessSampler::ProcessSampler(Clock::TimePoint started, ProcSource src)
    : source(std::move(src)), started_at(started) {
  if (source.own_pid == 0) source.own_pid = static_cast<std::uint32_t>(::getpid());
}

// Changes the sampler, so callers must keep two samplings from overlapping; app_stats does so with
// the lock of AppStats.
RawStats sample_processes(ProcessSampler& s, const Clock& clock, std::vector<PluginUsage> plugins,
                          std::uint64_t streams, std::uint64_t youtube_requests) {
  RawStats out;
  const fs::path& root = s.source.root;
  // 1. The process table and the memory figures.
  const auto table = read_process_table(root);
  const auto now = clock.now();
  std::tie(out.system_total_bytes, out.system_used_bytes) = system_memory(root);
  // 2.
  out.cores = logical_cores(root);
  const long tick = ::sysconf(_SC_CLK_TCK);
  // 0 on the first sampling, which switches off the processor shares below.
  const double seconds = s.refreshed_at ? std::chrono::duration<double>(now - *s.refreshed_at).count() : 0.0;

  // 3. and 4.
  std::map<std::uint32_t, ProcessTicks> ticks;
  for (std::uint32_t pid : process_tree(table, s.source.own_pid)) {
    auto st = table.find(pid);
    // process_tree lists the own pid even when the table lacks it, so the lookup can miss.
    if (st == table.end()) continue;
    const fs::path dir = root / std::to_string(pid);
    ProcessEntry e;
    e.pid = pid;
    e.name = process_name(dir, st->second.comm);
    // The own pid is tested first, so the application stays "app" whatever its executable is
    // called; the web view's processes are known only by name, in either letter case.
    if (pid == s.source.own_pid) e.kind = "app";
    else if (ascii_lower(e.name).find("webkitwebprocess") != std::string::npos) e.kind = "window";
    else e.kind = "other";
    e.memory_bytes = resident_bytes(dir);
    // Its processor use since the last refresh, as a share of the whole computer.
    auto before = s.cpu_ticks.find(pid);
    // A pid that a new process took since then has no use to compare.
    if (before != s.cpu_ticks.end() && before->second.started == st->second.started && seconds > 0 && tick > 0 &&
        st->second.ticks >= before->second.ticks) {
      // 50 ticks at 100 per second are 0.5 s of processor time; over 2 s on 4 cores that is 6.25
      // percent.
      const double used = static_cast<double>(st->second.ticks - before->second.ticks) / static_cast<double>(tick);
      e.cpu_percent = static_cast<float>(used / seconds * 100.0 / out.cores);
    }
    ticks[pid] = ProcessTicks{st->second.started, st->second.ticks};
    out.processes.push_back(std::move(e));
  }
  // Replaced whole, not merged, so processes that ended drop out and the map doesn't grow with
  // every pid ever seen.
  s.cpu_ticks = std::move(ticks);
  s.refreshed_at = now;

  // 5. Sums over the whole tree, then only the largest are kept.
  std::stable_sort(out.processes.begin(), out.processes.end(),
                   [](const ProcessEntry& a, const ProcessEntry& b) { return a.memory_bytes > b.memory_bytes; });
  for (const auto& e : out.processes) {
    if (e.kind == "app") out.app_bytes += e.memory_bytes;
    else if (e.kind == "window") out.windows_bytes += e.memory_bytes;
    else out.other_bytes += e.memory_bytes;
    out.total_bytes += e.memory_bytes;
    out.cpu_percent += e.cpu_percent;
  }
  // Comes after the sums, so the totals can exceed what the listed entries add up to.
  if (out.processes.size() > kMaxProcessEntries) out.processes.resize(kMaxProcessEntries);

  // 7. and 8.
  take_rates(s, clock, out);
  // Clamped at 0 before the cast, since a negative span would turn into a huge unsigned number.
  out.uptime_sec = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - s.started_at).count()));
  out.at = clock.unix_ms();
  out.pid = s.source.own_pid;
  out.plugins = std::move(plugins);
  out.streams = streams;
  out.youtube_requests = youtube_requests;
  return out;
}

Json stats_json(const RawStats& s) {
  Json j = Json::object();
  j["pid"] = s.pid;
  j["uptimeSec"] = s.uptime_sec;
  j["cores"] = s.cores;
  // Tick counts are coarse and the time is taken after the table was read, so the sum can land
  // slightly above 100; it is clamped here.
  j["cpuPercent"] = std::isfinite(s.cpu_percent) ? Json(std::clamp(s.cpu_percent, 0.0, 100.0)) : Json(nullptr);
  j["threads"] = nullptr;
  Json memory = Json::object();
  memory["appBytes"] = s.app_bytes;
  memory["windowsBytes"] = s.windows_bytes;
  memory["otherBytes"] = s.other_bytes;
  memory["totalBytes"] = s.total_bytes;
  memory["systemTotalBytes"] = s.system_total_bytes;
  memory["systemUsedBytes"] = s.system_used_bytes;
  j["memory"] = std::move(memory);
  Json processes = Json::array();
  for (const auto& e : s.processes) {
    Json p = Json::object();
    p["pid"] = e.pid;
    p["name"] = e.name;
    p["kind"] = e.kind;
    p["memoryBytes"] = e.memory_bytes;
    p["cpuPercent"] = null_or(e.cpu_percent);
    processes.push_back(std::move(p));
  }
  j["processes"] = std::move(processes);
  Json gpu = Json::object();
  // No graphics figures are measured: the keys stay, with null values, and the note goes with
  // them.
  gpu["available"] = false;
  gpu["name"] = nullptr;
  gpu["utilizationPercent"] = nullptr;
  gpu["dedicatedBytes"] = nullptr;
  gpu["sharedBytes"] = nullptr;
  gpu["totalDedicatedBytes"] = nullptr;
  gpu["note"] = kGpuNote;
  j["gpu"] = std::move(gpu);
  Json network = Json::object();
  network["sentBytes"] = s.sent_bytes;
  network["receivedBytes"] = s.received_bytes;
  network["sentPerSec"] = s.sent_per_sec;
  network["receivedPerSec"] = s.received_per_sec;
  network["requests"] = s.requests;
  network["obsSentBytes"] = s.obs_sent_bytes;
  network["obsReceivedBytes"] = s.obs_received_bytes;
  j["network"] = std::move(network);
  Json plugins = Json::array();
  for (const auto& p : s.plugins) {
    Json o = Json::object();
    o["id"] = p.id;
    o["name"] = p.name;
    o["running"] = p.running;
    // A plugin that isn't running reports 0, whatever figure its record still holds.
    o["memoryBytes"] = p.running ? p.memory_bytes : 0;
    plugins.push_back(std::move(o));
  }
  j["plugins"] = std::move(plugins);
  j["streams"] = s.streams;
  j["youtubeRequests"] = s.youtube_requests;
  j["at"] = s.at;
  return j;
}

Json empty_stats_json() {
  RawStats zero;
  // A real sampling gives at least 1 core, so 0 marks an answer without measurements.
  zero.cores = 0;
  Json j = stats_json(zero);
  j["gpu"]["note"] = nullptr;
  return j;
}

Task<Json> app_stats(App& app) {
  // Fatal when the app state was never registered, as every lookup of it.
  app.state<AppState>();
  // Holds the app by reference, so the app must outlive the work. Exceptions are turned into an
  // empty result here; the fatal lookup above stands outside that catch.
  auto work = [&app]() -> std::optional<Json> {
    try {
      // 1. The plugins, under the manager's lock.
      std::vector<PluginUsage> plugins;
      // The plugin manager is optional here: when none is registered the plugin list stays empty,
      // where state() would stop the process.
      if (auto manager = app.states().try_state<plugins::PluginManager>())
        for (auto& u : manager->plugin_usage())
          plugins.push_back(PluginUsage{std::move(u.id), std::move(u.name), u.running, u.memory_bytes});
      // 2. The watched streams other than the simulator's, and the live hub's requests.
      auto& hub = app.state<live::LiveHub>();
      std::uint64_t streams = 0;
      for (const auto& st : live::live_states(hub))
        if (st.video_id != kSimulatorVideoId) ++streams;
      const std::uint64_t youtube = hub.requests.load();
      // 3. The sampler's lock for the whole sampling.
      auto& stats = app.state<AppStats>();
      // Sampling compares with the stored readings and then replaces them, so calls have to take
      // turns. The plugin and stream figures are gathered before this lock is taken.
      std::lock_guard lock(stats.mu);
      return stats_json(sample_processes(stats.sampler, app.clock(), std::move(plugins), streams, youtube));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // The sampling reads several files for each process, so it runs away from the asynchronous
  // threads.
  auto answer = co_await app.runtime().blocking(std::move(work));
  co_return answer ? std::move(*answer) : empty_stats_json();
}

}  // namespace hx::stats
