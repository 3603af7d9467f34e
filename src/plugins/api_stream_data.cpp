/*
 * Answers plugins' Lua calls about money, events, goals and the channel. The reads take a named
 * JSON record from Platform::data, narrow it and push it through data_push_json; a record without
 * the expected shape gives nil, an empty table or US dollars instead of an error. The two goal
 * changes check their arguments first, pack them into a JSON object and pass that to call_app,
 * whose answer answer_id turns into the handler's result. Nothing is kept here between calls, so
 * each answer reflects the record as it stands at that moment.
 */
#include "plugins/api_stream_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "plugins/api_helpers.hpp"
#include "plugins/app_calls.hpp"
#include "plugins/convert.hpp"
#include "points/wallet.hpp"

namespace hx::plugins {

namespace {

// The decimals set both the rounding and whether a point is printed at all: with 0, 1234.5 has no
// fraction part to append.
struct DataCurrency {
  std::string_view code, symbol;
  int decimals;
};
// Codes must be upper case here, since format_money compares them with an upper-cased code. A
// currency outside the table still formats, with two decimals and its code after the number.
constexpr DataCurrency kDataCurrencies[] = {
    {"USD", "$", 2},   {"INR", "₹", 2},   {"EUR", "€", 2},  {"GBP", "£", 2},  {"JPY", "¥", 0},
    {"BRL", "R$", 2},  {"CAD", "CA$", 2}, {"AUD", "A$", 2}, {"KRW", "₩", 0}, {"PHP", "₱", 2},
};

// The value as Lua gets it, or the conversion's sentence raised.
int data_push_json(lua_State* L, const PluginJson& value) {
  if (auto pushed = json_to_lua(L, value); !pushed) return raise_sentence(L, pushed.error());
  return 1;
}

// The first `n` entries of a list (an empty table for anything else).
int data_push_first(lua_State* L, const PluginJson& list, size_t n) {
  // A record that is absent or of another type reads as an empty list, so a script can loop over
  // the answer without testing for nil.
  if (!list.is_array()) {
    lua_newtable(L);
    return 1;
  }
  // This test also keeps the iterator arithmetic below inside the list. With SIZE_MAX as n the
  // function ends here, so that value is not cast to a signed offset.
  if (list.size() <= n) return data_push_json(L, list);
  return data_push_json(L, PluginJson(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n)));
}

// Clamps while the number is still signed, so -5 becomes 1 and not a huge size_t. With a fallback
// of 20 and a most of 100, nil gives 20, 0 gives 1 and 500 gives 100.
size_t data_limited_count(std::optional<lua_Integer> n, lua_Integer fallback, lua_Integer most) {
  return static_cast<size_t>(std::clamp<lua_Integer>(n.value_or(fallback), 1, most));
}

// The code comes back in the case it was stored in; code that compares it has to upper-case it
// first, as api_money_convert does.
std::string data_streamer_currency(const PluginJson& money) {
  if (money.is_object()) {
    auto it = money.find("currency");
    if (it != money.end() && it->is_string()) return it->get<std::string>();
  }
  return "USD";
}

// Units of the currency per US dollar: 1 for USD, else a rate above 0 from the pushed record.
std::optional<double> data_rate_of(const PluginJson& money, const std::string& code) {
  // Dollars are the base of the rates, so they need no record and work before one has been pushed.
  if (code == "USD") return 1.0;
  if (!money.is_object()) return std::nullopt;
  // The key occurs twice on purpose: the outer "rates" is a record, and the inner one is its table
  // from currency code to number. The code is looked up exactly, so it must already be upper case.
  auto record = money.find("rates");
  if (record == money.end() || !record->is_object()) return std::nullopt;
  auto table = record->find("rates");
  if (table == record->end() || !table->is_object()) return std::nullopt;
  auto rate = table->find(code);
  if (rate == table->end() || !rate->is_number()) return std::nullopt;
  const double r = rate->get<double>();
  // A rate of 0 would make api_money_convert divide by zero, and a negative one would flip the
  // sign. NaN fails the comparison as well and counts as no rate.
  return r > 0 ? std::optional(r) : std::nullopt;
}

// Commas into the whole-number digits: Indian grouping (last three, then twos) or threes.
std::string data_grouped(std::string_view digits, bool indian) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    const size_t left = n - i;  // digits from here to the end
    // For 123456, Indian grouping puts commas where 5 and 3 digits are left (1,23,456), while
    // threes put one where 3 are left (123,456). The i > 0 test keeps a comma from leading the
    // number.
    const bool comma = i > 0 && (indian ? (left == 3 || (left > 3 && (left - 3) % 2 == 0)) : left % 3 == 0);
    if (comma) out += ',';
    out += digits[i];
  }
  return out;
}

// Gives JSON null when the field is absent, not finite, negative or above kMaxGoalValue; such a
// number is neither clamped nor reported.
PluginJson data_goal_number(lua_State* L, int spec, const char* name) {
  const auto v = opt_number_field(L, spec, name);
  if (v && std::isfinite(*v) && *v >= 0 && *v <= kMaxGoalValue) return *v;
  return nullptr;
}

// 0 is no valid Lua stack index, so it can stand for "no callback".
int data_callback_of(const std::optional<LuaFunction>& callback) { return callback ? callback->index : 0; }

// Null stands both for a missing key and for a record that is no object. The member is returned as
// a copy, so it stays valid when the record was a temporary, as in api_channel_videos.
PluginJson data_member(const PluginJson& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? PluginJson(nullptr) : *it;
}

}  // namespace

std::string format_money(double value, std::string_view currency) {
  const std::string code = ascii_upper(currency);
  const DataCurrency* known = nullptr;
  for (const DataCurrency& c : kDataCurrencies)
    if (c.code == code) known = &c;
  const int decimals = known ? known->decimals : 2;
  // The sign is taken off here and put back before the symbol, which gives -$1,234.50 and leaves
  // data_grouped with digits to count.
  const double magnitude = std::fabs(value);
  // The first call measures and the second writes. A large double can print more than 300 digits,
  // so the buffer is sized from the value.
  const int size = std::snprintf(nullptr, 0, "%.*f", decimals, magnitude);
  std::string number(static_cast<size_t>(std::max(size, 0)), '\0');
  std::snprintf(number.data(), number.size() + 1, "%.*f", decimals, magnitude);
  // Without decimals there is no point: dot is npos, the whole number is grouped and the append
  // below is skipped.
  const size_t dot = number.find('.');
  std::string text = data_grouped(std::string_view(number).substr(0, dot), code == "INR");
  if (dot != std::string::npos) text += number.substr(dot);
  const std::string sign = value < 0 ? "-" : "";
  if (known) return sign + std::string(known->symbol) + text;
  return sign + text + " " + code;
}

bool is_goal_name(std::string_view name) {
  if (name.empty() || name.size() > 24) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

int api_money_currency(lua_State* L, const ApiCall& call) {
  const std::string code = data_streamer_currency(call.ctx.platform->data("money"));
  lua_pushlstring(L, code.data(), code.size());
  return 1;
}

int api_money_convert(lua_State* L, const ApiCall& call, double value, std::string_view from,
                      std::optional<std::string_view> to) {
  const PluginJson money = call.ctx.platform->data("money");
  const std::string source = ascii_upper(from);
  // Both codes are upper-cased because the comparison and the rate lookup are exact, so "eur"
  // finds "EUR".
  const std::string target = to ? ascii_upper(*to) : ascii_upper(data_streamer_currency(money));
  double result = value;
  // Equal codes skip the lookup, so a currency without a rate still converts to itself.
  if (source != target) {
    const auto from_rate = data_rate_of(money, source);
    const auto to_rate = data_rate_of(money, target);
    if (!from_rate || !to_rate) {
      lua_pushnil(L);
      return 1;
    }
    // Goes through dollars, as rates are units per dollar. At 0.5 and 0.4 units per dollar, 10 of
    // the first become 20 dollars and then 8 of the second.
    result = value / *from_rate * *to_rate;
  }
  // Rounded to cents; a value too large for that (its cents overflow) has no fraction to round.
  const double cents = result * 100;
  lua_pushnumber(L, std::isfinite(cents) ? std::round(cents) / 100 : result);
  return 1;
}

int api_money_format(lua_State* L, const ApiCall& call, double value, std::optional<std::string_view> currency) {
  const std::string code = currency ? std::string(*currency) : data_streamer_currency(call.ctx.platform->data("money"));
  const std::string text = format_money(value, code);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int api_events_recent(lua_State* L, const ApiCall& call, std::optional<lua_Integer> n) {
  return data_push_first(L, call.ctx.platform->data("events"), data_limited_count(n, 20, 100));
}

int api_goals_list(lua_State* L, const ApiCall& call) {
  return data_push_first(L, call.ctx.platform->data("goals"), SIZE_MAX);
}

// The first goal with exactly this name wins. A malformed name raises nothing here, unlike in
// goals.set and goals.add; it matches no goal and gives nil.
int api_goals_get(lua_State* L, const ApiCall& call, std::string_view name) {
  const PluginJson goals = call.ctx.platform->data("goals");
  if (goals.is_array())
    for (const PluginJson& goal : goals) {
      const PluginJson goal_name = data_member(goal, "name");
      if (goal_name.is_string() && goal_name.get_ref<const std::string&>() == name) return data_push_json(L, goal);
    }
  lua_pushnil(L);
  return 1;
}

int api_goals_set(lua_State* L, const ApiCall& call, std::string_view name, LuaTable spec,
                  std::optional<LuaFunction> callback) {
  if (!is_goal_name(name)) return raise_sentence(L, kBadGoalName);
  PluginJson args = PluginJson::object();
  args["name"] = std::string(name);
  // All four keys go into the request whatever the spec holds, with null for a number or title
  // that was not given.
  args["current"] = data_goal_number(L, spec.index, "current");
  args["target"] = data_goal_number(L, spec.index, "target");
  auto title = opt_string_field(L, spec.index, "title");
  args["title"] = title ? PluginJson(points::first_chars(*title, kMaxGoalTitleChars)) : PluginJson(nullptr);
  return answer_id(L, call_app(L, call.ctx, "goals.set", std::move(args), data_callback_of(callback)));
}

int api_goals_add(lua_State* L, const ApiCall& call, std::string_view name, double amount,
                  std::optional<LuaFunction> callback) {
  if (!is_goal_name(name)) return raise_sentence(L, kBadGoalName);
  // The isfinite test is needed beside the limit, because NaN > kMaxGoalStep is false and would
  // pass.
  if (!std::isfinite(amount) || std::fabs(amount) > kMaxGoalStep) return raise_sentence(L, kGoalsAddNumber);
  PluginJson args = PluginJson::object();
  args["name"] = std::string(name);
  args["amount"] = amount;
  return answer_id(L, call_app(L, call.ctx, "goals.add", std::move(args), data_callback_of(callback)));
}

int api_channel_info(lua_State* L, const ApiCall& call) {
  PluginJson channel = call.ctx.platform->data("channel");
  if (!channel.is_object()) {
    lua_pushnil(L);
    return 1;
  }
  // Erases from the local copy, so the lists that channel.videos and channel.upcoming serve stay
  // out of this answer alone.
  channel.erase("videos");
  channel.erase("upcoming");
  return data_push_json(L, channel);
}

int api_channel_videos(lua_State* L, const ApiCall& call, std::optional<lua_Integer> n) {
  return data_push_first(L, data_member(call.ctx.platform->data("channel"), "videos"), data_limited_count(n, 5, 50));
}

int api_channel_upcoming(lua_State* L, const ApiCall& call) {
  return data_push_first(L, data_member(call.ctx.platform->data("channel"), "upcoming"), SIZE_MAX);
}

}  // namespace hx::plugins
