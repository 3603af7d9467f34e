// The data the pages publish for plugins: the kind rule of plugin_set_data, values replaced whole,
// and which history pushes report a newly recorded stream.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "plugins/plugin_data.hpp"

namespace {

using namespace hx::plugins;
using hx::Json;

TEST(PluginData, KindsAndTheirValues) {
  hx::test::Harness h;
  // Folds both kinds of answer into one text, so a stored value ("null") and a refusal can be
  // compared in the same table.
  auto call = [&](const Json& args) {
    auto a = h.call("plugin_set_data", args);
    return a.kind == hx::Answer::Kind::Error ? "error: " + a.error : a.value.dump();
  };
  // A kind is 1 to 40 characters; small letters, '.', '_' and '-' pass, while a capital, a digit
  // or a space is refused.
  const std::pair<std::string, std::string> kinds[] = {
      {"goals", "null"},
      {std::string(40, 'a'), "null"},
      {"a-b.c_d", "null"},
      {std::string(41, 'a'), "error: bad kind"},
      {"", "error: bad kind"},
      {"Goals", "error: bad kind"},
      {"goals2", "error: bad kind"},
      {"goals change", "error: bad kind"},
  };
  for (const auto& [kind, answer] : kinds) EXPECT_EQ(call({{"kind", kind}, {"value", {{"n", 1}}}}), answer) << kind;
  auto& data = h.app().state<PluginData>();
  // A refused kind stores nothing, and reading an unknown kind gives null and not an error.
  EXPECT_EQ(data.get("Goals"), PluginJson());
  EXPECT_EQ(call({{"kind", "money"}, {"value", {{"currency", "EUR"}, {"rates", {{"USD", 1.08}}}}}}), "null");
  // The second value has no "rates", and the stored one must not keep them from the first: values
  // are not merged.
  EXPECT_EQ(call({{"kind", "money"}, {"value", {{"currency", "USD"}}}}), "null");
  EXPECT_EQ(data.get("money").dump(), R"({"currency":"USD"})");
  EXPECT_EQ(data.get("never"), PluginJson());
}

TEST(PluginData, ANewStreamAtTheHeadOfTheHistoryIsReportedOnce) {
  hx::test::Harness h;
  auto& data = h.app().state<PluginData>();
  std::vector<std::string> recorded;
  // The callback reads the id as a text and would throw on a number, so an entry such as the one
  // with id 3 must not be reported.
  data.on_recorded([&](const PluginJson& s) { recorded.push_back(s["id"].get<std::string>()); });
  auto push = [&](const Json& history) {
    EXPECT_EQ(h.call("plugin_set_history", {{"history", history}}).value, Json(nullptr));
  };
  const Json one = {{"streams", {{{"id", "s1"}, {"title", "Sunday build"}}}}, {"week", nullptr}};
  const Json two = {{"streams", {{{"id", "s2"}}, {{"id", "s1"}}}}, {"week", nullptr}};
  push(one);  // the first push only fills the table
  // "s2" is at the head and was not there before, so it is reported; "s1" only moves down. The
  // same push again finds nothing new.
  push(two);
  push(two);
  push({{"streams", Json::array()}});
  push({{"streams", {{{"id", 3}}}}});
  push(one);  // after a shape without streams: s1 is new again
  EXPECT_EQ(recorded, (std::vector<std::string>{"s2", "s1"}));
  // Storing is separate from reporting: the last history pushed is what plugins read, here the
  // first one again.
  EXPECT_EQ(data.get("history"), PluginJson(one));
}

}  // namespace
