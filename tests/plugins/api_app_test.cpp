// alerts.show, sounds.play, app.info, app.open_url, assets.url and log.metric as a plugin sees
// them: the actions handed to the pages, the opener's address, the asset addresses the real
// overlay server serves, and the metric series.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.hpp"
#include "lib/http_client.hpp"
#include "live/live_test_app.hpp"
#include "manager_rig.hpp"
#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/manager_platform.hpp"

namespace {

using namespace hx::plugins;
using hx::test::eval;
using hx::test::eval_reports;
using hx::test::kTryPlugin;
using hx::test::PluginHost;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// The permissions are the text of a JSON array, such as ["alerts","sounds"]; a plugin that asks
// for none gets "[]", not an empty text.
RunningPlugin acting_plugin(PluginHost& host, const std::string& id, const std::string& permissions) {
  return hx::test::trying_plugin(host, id, permissions);
}

// The texts of the "plugin://action" payloads, as sent.
Lines action_texts(PluginHost& host) {
  // The platform keeps recording through the whole test, so this list grows from case to case;
  // callers compare its length before and after a call.
  Lines out;
  for (const auto& c : host.platform().calls())
    if (c.what == "emit" && c.name == "plugin://action") out.push_back(c.text);
  return out;
}

TEST(PluginApiActions, AlertsAndSoundsGoToThePagesInTheirOrder) {
  PluginHost host;
  auto p = acting_plugin(host, "acts", R"(["alerts","sounds"])");
  // What goes out when fields are left out or hold the wrong type: name = 7 is not read as "7" but
  // gives "Someone", type = 5 gives superchat, and 0/0 becomes a null amount.
  const std::string plain =
      R"({"plugin":"acts","kind":"alert","alert":{"type":"superchat","name":"Someone","amount":null,"currency":"USD","message":null,"detail":null}})";
  struct Case {
    std::string code, report, action;
  } cases[] = {
      {"try(alerts.show)", "ok", plain},
      {"try(alerts.show, {})", "ok", plain},
      {"try(alerts.show, {type = 5, amount = 0/0, name = 7})", "ok", plain},
      {R"(try(alerts.show, {type = "member.gift", name = "Mira", amount = 5, currency = "EUR", message = "hi", detail = "x5"}))",
       "ok",
       R"({"plugin":"acts","kind":"alert","alert":{"type":"member.gift","name":"Mira","amount":5.0,"currency":"EUR","message":"hi","detail":"x5"}})"},
      {R"(try(alerts.show, {type = "raid"}))",
       "unknown alert type \"raid\": use superchat, supersticker, member.new, member.gift, member.milestone or "
       "subscriber.new",
       ""},
      {"try(alerts.show, 5)", "bad argument #1 to alerts.show(): a table or nil expected, got number", ""},
      {R"(try(sounds.play, string.rep("a", 121)))", "give the name of a sound in your Sound Library", ""},
      {R"(try(sounds.play, ""))", "give the name of a sound in your Sound Library", ""},
      {R"(try(sounds.play, string.rep("é", 60)))", "ok",
       R"({"plugin":"acts","kind":"sound","name":")" + [] {
         // Sixty letters of two bytes each make 120 bytes, one below the 121 refused above, so a
         // name of that length must arrive whole.
         std::string s;
         for (int i = 0; i < 60; ++i) s += "\xC3\xA9";
         return s;
       }() + "\"}"},
  };
  for (const auto& c : cases) {
    const size_t before = action_texts(host).size();
    EXPECT_EQ(eval_reports(host, p, c.code), Lines{c.report}) << c.code;
    const auto after = action_texts(host);
    if (c.action.empty()) {
      EXPECT_EQ(after.size(), before) << c.code;
    } else {
      ASSERT_EQ(after.size(), before + 1) << c.code;
      EXPECT_EQ(after.back(), c.action) << c.code;
    }
  }
}

TEST(PluginApiActions, AppInfoAndOpenUrl) {
  PluginHost host;
  auto p = acting_plugin(host, "opens", R"(["app.open_url"])");
  // math.type tells an integer api from a float, which would print as "1.0 float".
  EXPECT_EQ(eval_reports(host, p, R"(local i = app.info()
    test.report(i.platform .. " " .. i.api .. " " .. math.type(i.api) .. " " .. i.version .. " " .. tostring(i.debug)))"),
            Lines{"linux 1 integer 0.1.6 false"});
  struct Case {
    std::string url, report;
  } cases[] = {
      {"http://x.com", "only https:// addresses are allowed"},
      {"https://localhost/", "addresses on this computer or the local network aren't allowed"},
      {"https://192.168.0.10/", "addresses on this computer or the local network aren't allowed"},
      {"https://Example.COM", "ok"},
      {"https://example.com:443/a b#top", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_reports(host, p, "try(app.open_url, '" + c.url + "')"), Lines{c.report}) << c.url;
  // The address asked for next passes the guard, so the report has to be the opener's own message,
  // passed on unchanged.
  host.platform().set_open_url_error("The system couldn't open it: no browser");
  EXPECT_EQ(eval_reports(host, p, "try(app.open_url, 'https://example.org/')"), Lines{"The system couldn't open it: no browser"});
  Lines opened;
  for (const auto& c : host.platform().calls())
    if (c.what == "open_url") opened.push_back(c.name);
  // Refused addresses are missing here, and the others arrive in normalised form: the host in
  // lower case, "/" for an empty path, the default port 443 dropped, a space as %20. The last one
  // is recorded although the opener failed.
  EXPECT_EQ(opened, (Lines{"https://example.com/", "https://example.com/a%20b#top", "https://example.org/"}));
  // Five cases from the table and the one with the failing opener make six.
  const auto calls = p.shared->stats().api_calls;
  EXPECT_EQ(calls.at("app.info"), 1u);
  EXPECT_EQ(calls.at("app.open_url"), 6u);  // refused by the guard or the opener: counted all the same
}

// The content is filler, so the files made with this are judged by name, place and size and not by
// what they hold.
void write_bytes(const fs::path& file, size_t size) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(size, 'p');
}

TEST(PluginApiAssets, UrlChecksThePathAndTheFile) {
  PluginHost host;
  auto p = acting_plugin(host, "pics", "[]");
  // The files are made after the plugin has started, so assets.url has to look at the folder at
  // the time of the call.
  const fs::path dir = host.plugins_folder() / "pics";
  write_bytes(dir / "img/logo.png", 10);
  write_bytes(dir / "IMG/LOGO.PNG", 10);
  write_bytes(dir / "my pics/a #1.png", 10);
  // Exactly 8 MB, 8,388,608 bytes, is still accepted; the next file is one byte longer and is
  // refused.
  write_bytes(dir / "exact.png", 8 * 1024 * 1024);
  write_bytes(dir / "big.png", 8 * 1024 * 1024 + 1);
  fs::create_directories(dir / "pics.png");
  write_bytes(host.plugins_folder() / "outside.png", 10);
  // The target exists and has an allowed extension, so the refusal can only come from the link
  // itself or from where it leads.
  fs::create_symlink(host.plugins_folder() / "outside.png", dir / "link.png");
  write_bytes(host.plugins_folder() / "elsewhere/x.png", 10);
  // Here the last part of the path is an ordinary file and the link is a folder above it, so a
  // check of the final name alone would let out/x.png through.
  fs::create_directory_symlink(host.plugins_folder() / "elsewhere", dir / "out");
  // The answer of the check on the path's text, given before the disk is looked at: notes.txt
  // doesn't exist, yet it gets this and not the message for a missing file.
  const std::string first =
      "assets.url takes a picture, sound or font file in the plugin's folder (png, jpg, gif, webp, svg, mp3, wav, "
      "ogg, woff2, ttf)";
  const std::string base = "http://127.0.0.1:38517/p/pics/";
  struct Case {
    std::string path, report;
  } cases[] = {
      {"img/logo.png", base + "img/logo.png"},
      {"IMG/LOGO.PNG", base + "IMG/LOGO.PNG"},
      {"my pics/a #1.png", base + "my%20pics/a%20%231.png"},
      {"exact.png", base + "exact.png"},
      {"../x.png", first},
      {"/abs/logo.png", first},
      {"img//logo.png", first},
      {"C:logo.png", first},
      {"notes.txt", first},
      {"logo", first},
      {"img/missing.png", "\"img/missing.png\" isn't in the plugin's folder"},
      {"big.png", "\"big.png\" isn't a file in the plugin's folder (up to 8 MB)"},
      {"pics.png", "\"pics.png\" isn't a file in the plugin's folder (up to 8 MB)"},
      {"link.png", "\"link.png\" isn't a file in the plugin's folder (up to 8 MB)"},
      {"out/x.png", "\"out/x.png\" isn't a file in the plugin's folder (up to 8 MB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_reports(host, p, "try(assets.url, '" + c.path + "')"), Lines{c.report}) << c.path;
  host.platform().set_overlay_base_url(std::nullopt);
  EXPECT_EQ(eval_reports(host, p, "try(assets.url, 'img/logo.png')"), Lines{"the app's page server isn't running"});
  // Refused calls count as well: 15 cases and the one without a server make 16.
  EXPECT_EQ(p.shared->stats().api_calls.at("assets.url"), std::size(cases) + 1);
}

// The address assets.url makes is served by the real overlay server from the plugin's folder.
TEST(PluginApiAssets, TheOverlayServerServesTheAddress) {
  hx::test::AppliedHome home;
  hx::test::Harness harness;
  const fs::path data = *harness.app().folders().data;
  auto platform = app_platform(harness.app(), data);
  const auto served_base = platform->overlay_base_url();
  ASSERT_TRUE(served_base);
  EXPECT_TRUE(served_base->starts_with("http://127.0.0.1:"));

  // The plugin folders lie in the app's own data folder, so the files written here are the ones
  // the app's server looks up.
  PluginHost host(data / "plugins", data / "plugin-data", std::make_shared<hx::SystemClock>());
  host.platform().set_overlay_base_url(served_base);
  host.write_plugin("pics", kTryPlugin);
  const fs::path dir = data / "plugins/pics";
  // The three files get different bytes after the same start, so the body tells which one was
  // served. The hex escape ends at P, which is no hex digit.
  std::ofstream(dir / "logo.png", std::ios::binary) << "\x89PNG logo";
  fs::create_directories(dir / "my pics");
  std::ofstream(dir / "my pics/a #1.png", std::ios::binary) << "\x89PNG spaced";
  // A name holding an escaped separator is that one file, never a way into another folder.
  std::ofstream(dir / "a%2F..%2Flogo.png", std::ios::binary) << "\x89PNG escaped";
  auto p = host.start("pics");
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(host.wait_loaded(*p));

  hx::HttpClientOptions o;
  o.user_agent = "test";
  auto client = hx::HttpClient::create(o).value();
  // Decoding the third name once too often would turn it into a/../logo.png; the answer would then
  // not be the "escaped" bytes, and the comparison of the bodies would fail.
  for (const auto& [path, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"logo.png", "\x89PNG logo"}, {"my pics/a #1.png", "\x89PNG spaced"}, {"a%2F..%2Flogo.png", "\x89PNG escaped"}}) {
    const auto url = eval_reports(host, *p, "try(assets.url, '" + path + "')");
    ASSERT_EQ(url.size(), 1u);
    ASSERT_TRUE(url[0].starts_with(*served_base + "/p/pics/")) << url[0];
    hx::HttpRequest get;
    get.url = url[0];
    auto answer = client->perform(get);
    ASSERT_TRUE(answer.ok()) << answer.error().text;
    EXPECT_EQ(answer->status, 200) << url[0];
    EXPECT_EQ(answer->body, bytes) << url[0];
    std::string type;
    for (const auto& [name, value] : answer->headers)
      if (name == "content-type") type = value;
    EXPECT_EQ(type, "image/png");
  }
}

TEST(PluginApiMetrics, SeriesNamesAndLimits) {
  PluginHost host;
  auto p = acting_plugin(host, "graphs", "[]");
  // '2.5' is a text that reads as a number and is taken as 2.5; 'many' below is not, and fails the
  // argument check.
  EXPECT_EQ(eval_reports(host, p, "for i = 1, 121 do log.metric('fps', i) end try(log.metric, 'cpu', '2.5')"), Lines{"ok"});
  struct Case {
    std::string code, report;
  } cases[] = {
      {"try(log.metric, 'fps', 0/0)", "a metric is a number"},
      {"try(log.metric, 'fps', 1/0)", "a metric is a number"},
      {"try(log.metric, '', 1)", "a metric's name is 1-40 characters"},
      {"try(log.metric, string.rep('n', 41), 1)", "a metric's name is 1-40 characters"},
      {"try(log.metric, string.rep('n', 40), 1)", "ok"},
      {"try(log.metric, 'fps', 'many')", "bad argument #2 to log.metric(): a number expected, got string"},
  };
  // The cases share one plugin, so the name of 40 characters that passes becomes its third series,
  // which the count of 20 further down relies on.
  for (const auto& c : cases) EXPECT_EQ(eval_reports(host, p, c.code), Lines{c.report}) << c.code;
  auto stats = p.shared->stats();
  ASSERT_EQ(stats.metrics.count("fps"), 1u);
  const auto& fps = stats.metrics.find("fps")->second;
  // A series keeps its newest 120 points: of 1 to 121, the 1 has dropped out. The refused 0/0 and
  // 1/0 left no point behind, or the last value wouldn't be 121.
  ASSERT_EQ(fps.size(), 120u);
  EXPECT_EQ(fps.front().value, 2);
  EXPECT_EQ(fps.back().value, 121);
  EXPECT_EQ(stats.metrics.find("cpu")->second.back().value, 2.5);
  // 3 names so far; 17 more fill the 20, a 21st is refused, the 20 still record.
  EXPECT_EQ(eval_reports(host, p, "for i = 1, 17 do log.metric('m' .. i, i) end try(log.metric, 'one more', 1)"),
            Lines{"a plugin may graph up to 20 metrics"});
  EXPECT_EQ(eval_reports(host, p, "try(log.metric, 'm17', 5)"), Lines{"ok"});
  // The earlier result is a copy, so the stats are read again to see the new series. fps refers
  // into the old copy and must not be used past this line.
  stats = p.shared->stats();
  EXPECT_EQ(stats.metrics.size(), 20u);
  EXPECT_EQ(stats.metrics.find("m17")->second.size(), 2u);
  EXPECT_EQ(stats.api_calls.count("log.metric"), 0u);
}

// The plugins page reads the series in the plugin's description; a plugin without any has no key.
TEST(PluginApiMetrics, ThePluginListCarriesTheSeries) {
  hx::test::ManagerRig rig;
  rig.start("graphs", "log.metric('fps', 60) log.metric('fps', 61.5) log.metric('cpu', 3)");
  rig.start("quiet");
  const hx::Json list = rig.value("plugin_list");
  ASSERT_EQ(list["plugins"].size(), 2u);
  const hx::Json& metrics = list["plugins"][0]["stats"]["metrics"];
  std::vector<std::string> names;
  for (const auto& [name, series] : metrics.items()) names.push_back(name);
  EXPECT_EQ(names, (Lines{"cpu", "fps"}));
  ASSERT_EQ(metrics["fps"].size(), 2u);
  // A point is a pair of its time and its value, so [0][1] is the first value and [0][0] the first
  // time.
  EXPECT_EQ(metrics["fps"][0][1], 60.0);
  EXPECT_EQ(metrics["fps"][1][1], 61.5);
  EXPECT_TRUE(metrics["fps"][0][0].is_number_unsigned());
  // Two points may fall into the same tick of the clock, so equal times are allowed.
  EXPECT_LE(metrics["fps"][0][0].get<uint64_t>(), metrics["fps"][1][0].get<uint64_t>());
  EXPECT_FALSE(list["plugins"][1]["stats"].contains("metrics"));
}

}  // namespace
