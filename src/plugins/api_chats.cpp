// chats.get, chats.count, chats.authors, chats.random, stream.list and stream.state: the recent
// chat narrowed by a query, and the watched streams, read from the host platform.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>

#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "plugins/api_chats.hpp"
#include "plugins/chat.hpp"
#include "plugins/convert.hpp"

namespace hx::plugins {

namespace {

// Narrows the platform's recent chat by a query read from a Lua table and answers with lines, a
// count, per-author summaries or random picks; two further functions describe the watched streams.
// The chat functions start in query_lines, which parses the table with parse_chat_query and
// filters with select_recent_chat, and then shape the surviving lines themselves. Parsing errors
// travel back as text and are raised in Lua by the api_ functions. The stream functions take no
// query and read one live_snapshot. Between calls only the per-thread key of random_index is kept.
constexpr size_t kDefaultLimit = 50;
constexpr double kMaxRandomCount = 100;

// Every character in its simple Unicode lower case.
std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The loop has no step of its own: it ends because next_char moves `at` past the character it
  // reads.
  for (size_t at = 0; at < s.size();) append_char(out, lower_case(next_char(s, at)));
  return out;
}

// Removes every leading "@", so "@@ann" gives "ann" and "@" gives an empty view. The result points
// into the caller's text and must not outlive it.
std::string_view without_leading_at(std::string_view s) {
  while (s.starts_with('@')) s.remove_prefix(1);
  return s;
}

// A person as the author and exclude fields name them: without "@", in lower case.
std::string person_key(std::string_view name) { return unicode_lower(without_leading_at(name)); }

// Raised to `low`, lowered to `high`, then cut to a whole number; a NaN counts as absent.
std::optional<size_t> clamped_whole(std::optional<double> n, double low, double high) {
  // NaN has to go first: std::clamp would hand it through, and converting it to size_t is
  // undefined.
  if (!n || std::isnan(*n)) return std::nullopt;
  // Clamping before the cast keeps huge and negative numbers in range. For limits 1 to 300, 0.2
  // becomes 1, 2.9 becomes 2 and 1000 becomes 300.
  return static_cast<size_t>(std::trunc(std::clamp(*n, low, high)));
}

// The sequence elements of the table on top, each read as text (a number in its Lua text form).
// The lists are matched against every recent line in C++, where no budget reaches: a few
// short names are all a query needs.
constexpr size_t kMaxQueryListElements = 100;
constexpr size_t kMaxQueryNameBytes = 200;

// Expects the list on top of the stack and leaves it there on success and on failure alike, so the
// caller pops it.
Outcome<std::vector<std::string>, std::string> text_elements(lua_State* L, std::string_view field) {
  const int table = lua_gettop(L);
  std::vector<std::string> out;
  for (lua_Integer i = 1;; ++i) {
    // The raw read runs no metamethods, and the first nil ends the list: in {"a", nil, "b"} only
    // "a" is read.
    const int type = lua_rawgeti(L, table, i);
    if (type == LUA_TNIL) {
      lua_pop(L, 1);
      return out;
    }
    // Tested after the nil check, so exactly 100 elements pass and the 101st fails.
    if (out.size() >= kMaxQueryListElements) {
      lua_pop(L, 1);
      return fail(std::string(field) + " holds more than " + std::to_string(kMaxQueryListElements) + " names");
    }
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
      std::string error = "error converting Lua " + std::string(lua_typename(L, type)) + " to text (element " +
                          std::to_string(i) + " of " + std::string(field) + ")";
      lua_pop(L, 1);
      return fail(std::move(error));
    }
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);  // a number becomes its text, on this copy only
    if (len > kMaxQueryNameBytes) {
      lua_pop(L, 1);
      return fail("element " + std::to_string(i) + " of " + std::string(field) + " is longer than " +
                  std::to_string(kMaxQueryNameBytes) + " bytes");
    }
    // Copied before the pop, because Lua may free the string once it is off the stack. Passing the
    // length keeps embedded zero bytes.
    out.emplace_back(s, len);
    lua_pop(L, 1);
  }
}

// The comparison is exact, including case. An empty list matches nothing, so a query with kind =
// {} drops every line.
bool kind_matches(const std::vector<std::string>& kinds, live::ChatKind kind) {
  const std::string_view name = plugin_chat_kind(kind);
  return std::any_of(kinds.begin(), kinds.end(), [&](const std::string& k) {
    return k == name || (k == "superchat" && kind == live::ChatKind::superChat);
  });
}

// What the author and exclude tests compare of a line's author.
struct AuthorKeys {
  std::string person, channel;
  // Both keys are lower case because the query's names went through person_key. A query for
  // "@UCab" becomes "ucab" and so still meets the channel id "UCab".
  explicit AuthorKeys(const live::AuthorInfo& a) : person(person_key(a.name)), channel(unicode_lower(a.id)) {}
  bool is(const std::string& key) const { return key == person || key == channel; }
};

struct Titles {
  std::map<std::string, std::string> by_id;
  std::optional<std::string> of(const live::ChatMessage& line) const {
    auto it = by_id.find(line.stream_id);
    return it == by_id.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// The Chat table of a line, as the chat functions hand it out: not from the backlog, with the
// title of its stream when that is known.
PluginJson chat_json(const live::ChatMessage& line, const Titles& titles) {
  return chat_message_to_json(line, titles.of(line), false);
}

// Pushes one converted value, or raises the state's own failure (its memory limit).
int answer_json(lua_State* L, const PluginJson& value) {
  if (auto pushed = json_to_lua(L, value); !pushed) return raise_sentence(L, pushed.error());
  return 1;
}

int chat_to_lua(lua_State* L, const live::ChatMessage& line, const Titles& titles) {
  return answer_json(L, chat_json(line, titles));
}

int chat_list_to_lua(lua_State* L, const std::vector<live::ChatMessage>& lines, const Titles& titles) {
  // Made an array at once, so that no lines give an empty list rather than a null.
  PluginJson list = PluginJson::array();
  for (const auto& line : lines) list.push_back(chat_json(line, titles));
  return answer_json(L, list);
}

// The query of the call's first argument and the lines that pass it, or the conversion error.
Outcome<std::pair<ChatQuery, std::vector<live::ChatMessage>>, std::string> query_lines(
    lua_State* L, const ApiCall& call, std::optional<LuaTable> table) {
  // Without a table the default query is used, which has no tests set and lets every recent line
  // through.
  auto query = table ? parse_chat_query(L, table->index) : Outcome<ChatQuery, std::string>(ChatQuery{});
  if (!query) return fail(query.error());
  auto lines = select_recent_chat(*call.ctx.platform, *query, call.ctx.shared->clock->unix_ms());
  return std::pair{std::move(*query), std::move(lines)};
}

// The stable 64-bit mix of SplitMix64, keyed by the caller.
uint64_t keyed_hash(uint64_t value, uint64_t key) {
  // Unsigned wrap-around is part of the mix. For a fixed value, different keys give different
  // results, since the multiplier is odd and each later step can be undone.
  uint64_t z = value + key * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// The field `key` of the table at `table`, read without metamethods, left on the stack.
int raw_field(lua_State* L, int table, const char* key) {
  // The push moves the top of the stack, so `table` must be an absolute index; a negative one
  // would point at the wrong slot. lua_rawget then replaces the key with the value, leaving one
  // extra slot for the caller to pop.
  lua_pushstring(L, key);
  return lua_rawget(L, table);
}

Outcome<ChatQuery, std::string> parse_chat_query(lua_State* L, int index) {
  ChatQuery q;
  if (lua_isnoneornil(L, index)) return q;
  // Made absolute because the reads below push values, which would shift a negative index.
  const int t = lua_absindex(L, index);
  q.limit = clamped_whole(opt_number_field(L, t, "limit"), 1, static_cast<double>(kChatQueryLines));
  q.stream = opt_string_field(L, t, "stream");
  q.author = opt_string_field(L, t, "author");
  q.since = opt_number_field(L, t, "since");
  q.members_only = opt_bool_field(L, t, "members_only").value_or(false);
  // Lowered once here; select_recent_chat lowers each line's text and compares it with this as it
  // stands.
  if (auto contains = opt_string_field(L, t, "contains")) q.contains = unicode_lower(*contains);
  q.count = clamped_whole(opt_number_field(L, t, "count"), 1, kMaxRandomCount);
  // Stays optional, unlike members_only, because api_chats_random treats only an explicit false
  // differently from an absent field.
  q.unique_author = opt_bool_field(L, t, "unique_author");

  // Takes one string or a list. A bare number leaves the field absent, although a number inside a
  // list is read as text.
  const int kind_type = raw_field(L, t, "kind");
  if (kind_type == LUA_TSTRING) {
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    q.kinds = std::vector<std::string>{std::string(s, len)};
  } else if (kind_type == LUA_TTABLE) {
    auto kinds = text_elements(L, "kind");
    if (!kinds) {
      // Pops the table that raw_field left, which text_elements keeps on the stack; the error text
      // lives in `kinds`, not in Lua.
      lua_pop(L, 1);
      return fail(kinds.error());
    }
    q.kinds = std::move(*kinds);
  }
  lua_pop(L, 1);

  // Only a list counts here: a single string, which `kind` would accept, leaves exclude absent.
  if (raw_field(L, t, "exclude") == LUA_TTABLE) {
    auto names = text_elements(L, "exclude");
    if (!names) {
      lua_pop(L, 1);
      return fail(names.error());
    }
    // select_recent_chat compares these names unchanged, so a ChatQuery built elsewhere must bring
    // them in this form. The author field is different: it is normalized there.
    for (auto& name : *names) name = person_key(name);
    q.exclude = std::move(*names);
  }
  lua_pop(L, 1);
  return q;
}

std::vector<live::ChatMessage> select_recent_chat(const Platform& platform, const ChatQuery& query, int64_t now_ms) {
  // The 300-line window is taken before the other tests, so a narrow query may return few lines
  // even when older ones would match.
  std::vector<live::ChatMessage> lines = platform.recent_chat(kChatQueryLines, query.stream);
  const std::optional<std::string> author =
      query.author ? std::optional<std::string>(person_key(*query.author)) : std::nullopt;
  // With now at 1,000,000 ms and since = 60 the bound is 940,000: a line stamped 940,000 stays and
  // one stamped 939,999 goes. Working in double allows fractions of a second.
  const double oldest = query.since ? static_cast<double>(now_ms) - *query.since * 1000.0 : 0.0;
  std::erase_if(lines, [&](const live::ChatMessage& line) {
    // Runs before AuthorKeys is built, which saves two lowered strings for each line of an
    // unwanted kind.
    if (query.kinds && !kind_matches(*query.kinds, line.kind)) return true;
    const AuthorKeys keys(line.author);
    if (author && !keys.is(*author)) return true;
    if (query.since && oldest > static_cast<double>(line.ts)) return true;
    const auto& a = line.author;
    if (query.members_only && !(a.member || a.moderator || a.owner)) return true;
    // An empty search text is found at position 0 and therefore drops nothing.
    if (query.contains && unicode_lower(join_text_parts(line.parts)).find(*query.contains) == std::string::npos)
      return true;
    if (query.exclude && std::any_of(query.exclude->begin(), query.exclude->end(),
                                     [&](const std::string& name) { return keys.is(name); }))
      return true;
    return false;
  });
  return lines;
}

// Returns a reference into the line itself, so it is valid only while that line is neither moved
// nor destroyed.
const std::string& author_key(const live::ChatMessage& line) {
  return line.author.id.empty() ? line.author.name : line.author.id;
}

size_t random_index(size_t n) {
  // Also keeps the modulo below from dividing by zero.
  if (n <= 1) return 0;
  // Seeded once per thread from two draws, one for each half of the key; being thread_local, it
  // needs no lock.
  thread_local uint64_t key = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The key grows with each draw, so two calls that read the same clock value still hash
  // differently.
  return static_cast<size_t>(keyed_hash(static_cast<uint64_t>(ns), key++) % n);
}

int api_chats_get(lua_State* L, const ApiCall& call, std::optional<LuaTable> query_table) {
  auto selected = query_lines(L, call, query_table);
  if (!selected) return raise_sentence(L, selected.error());
  auto& [query, lines] = *selected;
  const size_t limit = query.limit.value_or(kDefaultLimit);
  // Lines are oldest first, so the surplus is cut from the front: 300 lines with a limit of 50
  // lose the first 250. The size test keeps the subtraction from reaching before begin().
  if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
  return chat_list_to_lua(L, lines, Titles{stream_titles(*call.ctx.platform)});
}

int api_chats_count(lua_State* L, const ApiCall& call, std::optional<LuaTable> query_table) {
  auto selected = query_lines(L, call, query_table);
  if (!selected) return raise_sentence(L, selected.error());
  // Counts every line that passed; the query's limit plays no part here.
  lua_pushinteger(L, static_cast<lua_Integer>(selected->second.size()));
  return 1;
}

int api_chats_authors(lua_State* L, const ApiCall& call, std::optional<LuaTable> query_table) {
  auto selected = query_lines(L, call, query_table);
  if (!selected) return raise_sentence(L, selected.error());
  struct Group {
    // Points into selected->second, as do the map's keys, so that vector must stay unchanged until
    // the list is built.
    const live::ChatMessage* newest;
    size_t count;
  };
  std::vector<Group> groups;  // in order of first appearance
  std::map<std::string_view, size_t> group_of;
  for (const auto& line : selected->second) {
    // Stores the index a new group is about to get, or finds the existing one. An index stays
    // valid when `groups` grows, where a pointer would not. Authors a, b, a give a at 0 with count
    // 2 and b at 1 with count 1.
    auto [it, added] = group_of.try_emplace(author_key(line), groups.size());
    if (added) groups.push_back({&line, 0});
    Group& g = groups[it->second];
    // Later lines are newer, so the last assignment wins, and the name, avatar and roles reported
    // are those of the newest line.
    g.newest = &line;
    ++g.count;
  }
  // Being stable, the sort leaves people with equal counts in order of first appearance.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.count > b.count; });
  PluginJson list = PluginJson::array();
  for (const auto& g : groups) {
    const live::AuthorInfo& a = g.newest->author;
    PluginJson summary = {{"id", a.id},           {"name", a.name},         {"count", g.count},
                          {"last_ts", g.newest->ts}, {"is_member", a.member}, {"is_mod", a.moderator},
                          {"is_owner", a.owner}};
    if (a.avatar) summary["avatar"] = *a.avatar;
    list.push_back(std::move(summary));
  }
  return answer_json(L, list);
}

int api_chats_random(lua_State* L, const ApiCall& call, std::optional<LuaTable> query_table) {
  auto selected = query_lines(L, call, query_table);
  if (!selected) return raise_sentence(L, selected.error());
  auto& [query, candidates] = *selected;
  const size_t wanted = query.count.value_or(1);
  const Titles titles{stream_titles(*call.ctx.platform)};
  std::vector<live::ChatMessage> picks;
  // Stops early when the candidates run out, so the answer may hold fewer lines than count asked
  // for.
  while (picks.size() < wanted && !candidates.empty()) {
    // An absent field compares unequal to false, so drawing by person is the default.
    if (query.unique_author != false) {
      // Every person has the same chance, however many lines they wrote.
      std::vector<std::string> authors;
      for (const auto& line : candidates) authors.push_back(author_key(line));
      // std::unique removes only neighbouring duplicates, hence the sort.
      std::sort(authors.begin(), authors.end());
      authors.erase(std::unique(authors.begin(), authors.end()), authors.end());
      const std::string chosen = authors[random_index(authors.size())];
      std::vector<size_t> theirs;
      for (size_t i = 0; i < candidates.size(); ++i)
        if (author_key(candidates[i]) == chosen) theirs.push_back(i);
      picks.push_back(candidates[theirs[random_index(theirs.size())]]);
      // Dropping all of this person's lines means nobody is picked twice in one call.
      std::erase_if(candidates, [&](const live::ChatMessage& line) { return author_key(line) == chosen; });
    } else {
      const size_t i = random_index(candidates.size());
      picks.push_back(std::move(candidates[i]));
      // Removes the moved-from slot, so a line can't be drawn twice, though its author can.
      candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // Giving count decides the shape of the answer: count = 1 still gives a list, and no matches an
  // empty list instead of nil.
  if (query.count) return chat_list_to_lua(L, picks, titles);
  if (picks.empty()) {
    lua_pushnil(L);
    return 1;
  }
  return chat_to_lua(L, picks.front(), titles);
}

int api_stream_list(lua_State* L, const ApiCall& call) {
  PluginJson list = PluginJson::array();
  for (const auto& state : call.ctx.platform->live_snapshot()) list.push_back(stream_state_json(state));
  return answer_json(L, list);
}

int api_stream_state(lua_State* L, const ApiCall& call) {
  const std::vector<live::LiveState> states = call.ctx.platform->live_snapshot();
  std::optional<uint64_t> viewers, likes, total_views, started_at;
  // A sum stays absent until some stream knows the value, which keeps "unknown" apart from 0: 10,
  // absent and 5 add up to 15.
  auto add = [](std::optional<uint64_t>& sum, const std::optional<uint64_t>& value) {
    if (value) sum = sum.value_or(0) + *value;
  };
  bool live = false;
  for (const auto& s : states) {
    live = live || s.phase == live::StreamPhase::live;
    add(viewers, s.viewers);
    add(likes, s.likes);
    add(total_views, s.total_views);
    // The first known start is compared with itself and kept; later ones replace it only when
    // earlier.
    if (s.started_at) started_at = std::min(started_at.value_or(*s.started_at), *s.started_at);
  }
  PluginJson totals = {{"streams", states.size()}, {"live", live}};
  // With no streams, or a single one whose title is unknown, the field is left out.
  if (states.size() == 1 && states.front().title) totals["title"] = *states.front().title;
  if (states.size() >= 2) totals["title"] = std::to_string(states.size()) + " streams";
  if (viewers) totals["viewers"] = *viewers;
  if (likes) totals["likes"] = *likes;
  if (total_views) totals["total_views"] = *total_views;
  if (started_at) totals["started_at"] = *started_at;
  return answer_json(L, totals);
}

}  // namespace hx::plugins
