// Helpers of the plugin message tests: chat lines shaped as the live chat makes them, and
// sending a request into a plugin and waiting for its answer.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "plugin_host.hpp"
#include "plugins/channel.hpp"

namespace hx::test {

// A chat line of the stream "jNQXAC9IVRw" by "@Mira Kestrel" (channel UCm1rA) with this text.
inline live::ChatMessage chat_line(std::string id, std::string text, live::ChatKind kind = live::ChatKind::text) {
  live::ChatMessage m;
  m.id = std::move(id);
  m.stream_id = "jNQXAC9IVRw";
  m.ts = 1'765'000'000'000;
  m.kind = kind;
  m.author.id = "UCm1rAkestrel0000000000a";
  m.author.name = "@Mira Kestrel";
  m.author.avatar = "https://yt4.ggpht.com/ytc/mira=s64-c-k-c0x00ffffff-no-rj";
  m.parts = {live::MessagePart::of_text(std::move(text))};
  if (kind == live::ChatKind::superChat) {
    m.amount_text = "$5.00";
    m.amount = live::Money{5.0, "USD"};
    m.color = "#1de9b6";
  }
  return m;
}

// Writes a plugin (with `extra` manifest members), starts it with these permissions granted and
// waits until its main file has run.
inline plugins::RunningPlugin start_loaded(PluginHost& host, const std::string& id, const std::string& main,
                                           std::set<std::string> granted = {}, const std::string& extra = "") {
  host.write_plugin(id, main, "1.0.0", extra);
  auto p = host.start(id, std::move(granted));
  EXPECT_TRUE(p) << p.error();
  EXPECT_TRUE(host.wait_loaded(*p));
  return *p;
}

// A plugin whose try(f, …) reports "ok", the first result (a window or section handle by its key
// or id), or the error.
inline constexpr const char* kTryPlugin = R"lua(
function try(f, ...)
  local ok, r = pcall(f, ...)
  if type(r) == "table" and (r.key or r.id) then r = r.key or r.id end
  if not ok then test.report(r) elseif r == nil then test.report("ok") else test.report(tostring(r)) end
end
)lua";

// Writes that plugin with these permissions (a JSON list) in its manifest, grants them, starts it
// and waits until its main file has run.
inline plugins::RunningPlugin trying_plugin(PluginHost& host, const std::string& id, const std::string& permissions) {
  host.write_plugin(id, kTryPlugin, "1.0.0", ",\"permissions\":" + permissions);
  std::set<std::string> granted;
  for (const auto& p : plugins::PluginJson::parse(permissions)) granted.insert(p.get<std::string>());
  auto p = host.start(id, granted);
  EXPECT_TRUE(p) << p.error();
  EXPECT_TRUE(host.wait_loaded(*p)) << testing::PrintToString(host.lines(*p, "error"));
  return *p;
}

// Sends a middleware batch and waits for its verdicts.
inline std::vector<plugins::MiddlewareVerdict> run_middleware(const plugins::RunningPlugin& p,
                                                              std::vector<live::ChatMessage> lines) {
  auto [slot, reply] = plugins::reply_channel<std::vector<plugins::MiddlewareVerdict>>();
  p.sender->send(plugins::MiddlewareBatch{std::move(lines), false, std::move(reply)});
  slot->wait_blocking(hx::test::kHangGuard);
  return slot->take().value_or(std::vector<plugins::MiddlewareVerdict>{});
}

// Evaluates console code in the plugin and waits for the answer.
inline plugins::EvalResult eval(const plugins::RunningPlugin& p, std::string code) {
  auto [slot, reply] = plugins::reply_channel<plugins::EvalResult>();
  p.sender->send(plugins::Eval{std::move(code), std::move(reply)});
  slot->wait_blocking(hx::test::kHangGuard);
  return slot->take().value_or(plugins::EvalResult{false, "no answer"});
}

// What the console answers for `code`: its value's text, or "error: " and the error's message.
inline std::string console_answer(const plugins::RunningPlugin& p, std::string code) {
  const auto result = eval(p, std::move(code));
  return result.ok ? result.output : "error: " + result.output;
}

// Writes a file of a plugin's folder (or of plugin-data), making its folders.
inline void put_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The payloads of the events of that name the plugins emitted, in order.
inline std::vector<plugins::PluginJson> emitted(PluginHost& host, const std::string& event) {
  std::vector<plugins::PluginJson> out;
  for (const auto& c : host.platform().calls())
    if (c.what == "emit" && c.name == event) out.push_back(c.payload);
  return out;
}

// Messages are handled in order: once an evaluation sent after them answers, they have run.
inline void settle(const plugins::RunningPlugin& p) { eval(p, "nil"); }

// Runs `code` through the console and answers the test lines it added.
inline std::vector<std::string> eval_reports(PluginHost& host, const plugins::RunningPlugin& p, const std::string& code) {
  const size_t before = host.lines(p, "test").size();
  const auto result = eval(p, code);
  EXPECT_TRUE(result.ok) << result.output;
  const auto all = host.lines(p, "test");
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
}

}  // namespace hx::test
