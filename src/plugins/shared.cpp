/*
 * Keeps one plugin's console and counters and sends new console lines to the platform as events.
 * console_log applies the rate limit under rate_mu_, then hands an admitted line to console_push,
 * which numbers it, cuts it to length, stores it under lines_mu_ and emits it. Lines over the
 * limit only raise dropped_; the first line of a later second, or announce_dropped_lines, turns
 * that count into a warning. rate_mu_ is released before console_push runs, so the two locks are
 * never held together. Readers get copies, which stay valid while other threads write.
 */
#include "plugins/shared.hpp"

#include <algorithm>
#include <chrono>

#include "commands/events.hpp"

namespace hx::plugins {

namespace {
constexpr size_t kMessageChars = 4000;
constexpr size_t kDetailChars = 8000;

uint64_t unix_ms(const Clock& clock) {
  const int64_t ms = clock.unix_ms();
  // A time before 1970 becomes 0; cast directly, -1 would turn into a huge unsigned number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  return "info";
}

PluginJson to_json(const ConsoleEntry& e) {
  PluginJson out = PluginJson::object();
  out["seq"] = e.seq;
  out["ts"] = e.ts;
  out["level"] = level_name(e.level);
  out["source"] = e.source;
  out["message"] = e.message;
  out["detail"] = e.detail ? PluginJson(*e.detail) : PluginJson(nullptr);
  return out;
}

// "POST https:host?k=1" becomes "POST https:host/…". A line with no colon, or with nothing after
// the host, comes back unchanged.
std::string hide_request_path(std::string_view line) {
  // The address as the plugin wrote it: the URL rules also read "https:host", backslashes as
  // slashes and tabs or line breaks anywhere, so the host begins after the scheme's colon and
  // whatever slashes, backslashes, tabs and line breaks follow it.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  const size_t host = line.find_first_not_of("/\\\t\n\r", colon + 1);
  if (host == std::string_view::npos) return std::string(line);
  const size_t host_end = line.find_first_of("/\\?#", host);
  if (host_end == std::string_view::npos) return std::string(line);
  return std::string(line.substr(0, host_end)) + "/…";
}

PluginJson to_window_json(const ConsoleEntry& e) {
  PluginJson out = to_json(e);
  // Only the copy for the windows is shortened; the stored entry keeps the whole line.
  if (e.source == "http") out["message"] = hide_request_path(e.message);
  return out;
}

PluginShared::PluginShared(std::string id_, std::shared_ptr<Platform> platform_, std::shared_ptr<Clock> clock_)
    : id(std::move(id_)), platform(std::move(platform_)), clock(std::move(clock_)), window_start_(clock->now()) {}

std::vector<ConsoleEntry> PluginShared::console_lines() const {
  std::lock_guard lock(lines_mu_);
  return {lines_.begin(), lines_.end()};
}

void PluginShared::clear_console() {
  std::lock_guard lock(lines_mu_);
  lines_.clear();
}

PluginStats PluginShared::stats() const {
  std::lock_guard lock(stats_mu_);
  return stats_;
}

std::optional<std::string> PluginShared::fatal_error() const {
  std::lock_guard lock(fatal_mu_);
  return fatal_error_;
}

void PluginShared::set_fatal_error(std::string text) {
  std::lock_guard lock(fatal_mu_);
  fatal_error_ = std::move(text);
}

std::vector<std::string> PluginShared::subscriptions() const {
  std::lock_guard lock(subscriptions_mu_);
  return subscriptions_;
}

void PluginShared::set_subscriptions(std::vector<std::string> names) {
  std::lock_guard lock(subscriptions_mu_);
  subscriptions_ = std::move(names);
}

bool PluginShared::subscribes(std::string_view name) const {
  std::lock_guard lock(subscriptions_mu_);
  // The binary search relies on set_subscriptions being given sorted names, as nothing here sorts
  // them.
  return std::binary_search(subscriptions_.begin(), subscriptions_.end(), name);
}

std::string truncate_chars(std::string text, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Counts UTF-8 characters by skipping continuation bytes, so a cut never splits one: "héllo"
    // with max 3 gives "hél…".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max) {
      text.resize(i);
      text += "…";
      break;
    }
  }
  return text;
}

void console_push(PluginShared& shared, Level level, std::string_view source, std::string message,
                  std::optional<std::string> detail) {
  ConsoleEntry entry;
  entry.seq = shared.last_seq.fetch_add(1) + 1;
  entry.ts = unix_ms(*shared.clock);
  entry.level = level;
  entry.source = std::string(source);
  entry.message = truncate_chars(std::move(message), kMessageChars);
  if (detail) entry.detail = truncate_chars(std::move(*detail), kDetailChars);
  // Built before the entry is moved into lines_ below.
  PluginJson payload = {{"plugin", shared.id}, {"entry", to_window_json(entry)}};
  {
    std::lock_guard lock(shared.lines_mu_);
    shared.lines_.push_back(std::move(entry));
    while (shared.lines_.size() > kConsoleLines) shared.lines_.pop_front();
  }
  shared.platform->emit(hx::events::kPluginLog.name, payload);
}

namespace {

void push_dropped_notice(PluginShared& shared, uint32_t dropped) {
  if (dropped > 0)
    console_push(shared, Level::Warn, "system",
                 std::to_string(dropped) + " console lines were dropped (more than 300 a second).");
}

}  // namespace

void announce_dropped_lines(PluginShared& shared, bool now) {
  std::unique_lock lock(shared.rate_mu_);
  if (shared.dropped_ == 0) return;
  const auto at = shared.clock->now();
  // Whole seconds are counted, so 999 ms still belongs to the current window.
  if (!now && std::chrono::duration_cast<std::chrono::seconds>(at - shared.window_start_).count() == 0) return;
  const uint32_t dropped = std::exchange(shared.dropped_, 0);
  shared.window_start_ = at;
  // The notice goes through console_push and uses up none of the new window's lines.
  shared.window_lines_ = 0;
  lock.unlock();
  push_dropped_notice(shared, dropped);
}

void console_log(PluginShared& shared, Level level, std::string_view source, std::string message,
                 std::optional<std::string> detail) {
  std::unique_lock lock(shared.rate_mu_);
  const auto now = shared.clock->now();
  if (std::chrono::duration_cast<std::chrono::seconds>(now - shared.window_start_).count() != 0) {
    const uint32_t dropped = shared.dropped_;
    shared.window_start_ = now;
    // This line is the first of the new window, so it counts as 1.
    shared.window_lines_ = 1;
    shared.dropped_ = 0;
    lock.unlock();
    push_dropped_notice(shared, dropped);
    console_push(shared, level, source, std::move(message), std::move(detail));
    return;
  }
  // With a limit of 300, the 300th line passes and the 301st is dropped.
  if (++shared.window_lines_ > kConsoleLinesPerSecond) {
    ++shared.dropped_;
    return;
  }
  lock.unlock();
  console_push(shared, level, source, std::move(message), std::move(detail));
}

// A failed run adds to the time and callback totals as well as to errors.
void record_handler_time(PluginShared& shared, bool failed, double ms) {
  shared.update_stats([&](PluginStats& s) {
    s.callbacks += 1;
    s.total_ms += ms;
    s.last_ms = ms;
    if (ms > s.max_ms) s.max_ms = ms;
    if (failed) s.errors += 1;
  });
}

}  // namespace hx::plugins
