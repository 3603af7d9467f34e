// The emotes table over the host platform's recent chat, and test.__chat, which posts one
// made-up line to the plugin's own channel only: no middleware, no other plugin, no viewer book.
#include "plugins/api_emotes.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "plugins/api_chats.hpp"
#include "plugins/channel.hpp"
#include "plugins/convert.hpp"

namespace hx::plugins {

namespace {

constexpr double kDefaultMinutes = 10;
constexpr lua_Integer kDefaultTop = 5;
constexpr lua_Integer kMaxTop = 50;

// A finite number, or absent.
std::optional<double> finite(std::optional<double> n) {
  // NaN and the infinities count as absent, so callers can clamp and convert what is left.
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

// Gathers the lines that emotes.list and emotes.top count. Without options it takes the last 10
// minutes of all streams.
std::vector<live::ChatMessage> window_lines(const ApiCall& call, lua_State* L, std::optional<LuaTable> opts) {
  double minutes = kDefaultMinutes;
  std::optional<std::string> stream;
  if (opts) {
    // The finite check has to come before the clamp: NaN would pass through std::clamp, and
    // converting it to an integer below is undefined. 0 minutes becomes 0.1, a window of 6,000 ms.
    minutes = std::clamp(finite(opt_number_field(L, opts->index, "minutes")).value_or(kDefaultMinutes), 0.1, 600.0);
    stream = opt_string_field(L, opts->index, "stream");
  }
  const auto window = static_cast<int64_t>(std::trunc(minutes * 60'000));
  const int64_t now = call.ctx.shared->clock->unix_ms();
  // A clock that reads less than the window gives 0 instead of a negative start.
  const int64_t since = window > now ? 0 : now - window;
  // The line limit applies before the time filter, so in a busy chat the result may reach back
  // less far than the window asks.
  std::vector<live::ChatMessage> lines = call.ctx.platform->recent_chat(kChatQueryLines, stream);
  // A line exactly at the start of the window is kept.
  std::erase_if(lines, [&](const live::ChatMessage& line) { return static_cast<int64_t>(line.ts) < since; });
  return lines;
}

// Expects the emotes already ranked and pushes at most limit of them, under the keys that the
// Emote shape declares.
int push_emotes(lua_State* L, const std::vector<RankedEmote>& emotes, size_t limit) {
  PluginJson list = PluginJson::array();
  for (size_t i = 0; i < emotes.size() && i < limit; ++i)
    list.push_back({{"name", emotes[i].label}, {"image", emotes[i].image}, {"count", emotes[i].count}});
  if (auto pushed = json_to_lua(L, list); !pushed) return raise_sentence(L, pushed.error());
  return 1;
}

// ":fire:" and "fire" both give "fire"; colons in the middle stay.
std::string_view without_colons(std::string_view s) {
  while (s.starts_with(':')) s.remove_prefix(1);
  while (s.ends_with(':')) s.remove_suffix(1);
  return s;
}

// The kind a made-up line names, or nothing for a name the test chat doesn't know.
std::optional<live::ChatKind> test_kind(std::string_view kind) {
  using K = live::ChatKind;
  // "chat" and "superchat" are accepted as second spellings, though the error sentence for an
  // unknown kind doesn't list them.
  static constexpr std::pair<std::string_view, K> kKinds[] = {
      {"text", K::text},          {"chat", K::text},     {"super_chat", K::superChat},
      {"superchat", K::superChat}, {"super_sticker", K::superSticker}, {"member", K::member},
      {"milestone", K::milestone}, {"gift", K::gift},
  };
  for (const auto& [name, k] : kKinds)
    if (name == kind) return k;
  return std::nullopt;
}

// The value with two decimals, whatever the locale.
std::string two_decimals(double value) {
  // The longest double in this form has 309 digits before the point; with a sign, the point and
  // two decimals that is 313 characters, so 400 are enough.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

std::vector<RankedEmote> rank_emotes(const std::vector<live::ChatMessage>& lines) {
  std::vector<RankedEmote> out;
  // Maps a label to its place in out. The keys are views into the caller's lines and not into out,
  // whose strings may move as it grows; for the same reason the value is an index and not a
  // pointer.
  std::map<std::string_view, size_t> at;
  for (const auto& line : lines)
    for (const auto& part : line.parts) {
      if (part.kind != live::MessagePart::Kind::emoji) continue;
      auto [it, added] = at.try_emplace(part.label, out.size());
      // Only the first use of a label sets the picture; later uses just raise the count.
      if (added) out.push_back({part.label, part.url, 0});
      ++out[it->second].count;
    }
  // Must be a stable sort, as out stands in order of first use: counts of 2 for ":a:", 3 for ":b:"
  // and 2 for ":c:" give b, a, c. The indexes in the map no longer hold after this.
  std::stable_sort(out.begin(), out.end(), [](const RankedEmote& a, const RankedEmote& b) { return a.count > b.count; });
  return out;
}

bool emote_matches(std::string_view label, std::string_view name) {
  // The plain comparison is a shortcut; equal texts would also be equal without their colons.
  return label == name || without_colons(label) == without_colons(name);
}

int api_emotes_list(lua_State* L, const ApiCall& call, std::optional<LuaTable> opts) {
  return push_emotes(L, rank_emotes(window_lines(call, L, opts)), SIZE_MAX);
}

int api_emotes_top(lua_State* L, const ApiCall& call, std::optional<lua_Integer> n, std::optional<LuaTable> opts) {
  // 0 and -3 become 1, and 80 becomes 50. The lower bound also keeps a negative number from
  // turning into a huge size_t in the cast below.
  const lua_Integer count = n ? std::clamp<lua_Integer>(*n, 1, kMaxTop) : kDefaultTop;
  return push_emotes(L, rank_emotes(window_lines(call, L, opts)), static_cast<size_t>(count));
}

int api_emotes_image(lua_State* L, const ApiCall& call, std::string_view name) {
  // Takes no time window and no stream, unlike the other two functions. The lines come oldest
  // first, so walking them backwards finds the newest use; within one line the first matching part
  // wins.
  const std::vector<live::ChatMessage> lines = call.ctx.platform->recent_chat(kChatQueryLines, std::nullopt);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    for (const auto& part : line->parts)
      if (part.kind == live::MessagePart::Kind::emoji && emote_matches(part.label, name)) {
        lua_pushlstring(L, part.url.data(), part.url.size());
        return 1;
      }
  lua_pushnil(L);
  return 1;
}

int api_test_chat(lua_State* L, const ApiCall& call, std::optional<LuaTable> spec) {
  const int t = spec ? spec->index : 0;
  // These three readers check for a spec before touching the stack, so the index 0 set above is
  // never read. A missing spec thus acts like an empty table.
  auto text_field = [&](const char* key) { return spec ? opt_string_field(L, t, key) : std::nullopt; };
  auto number_field = [&](const char* key) { return spec ? finite(opt_number_field(L, t, key)) : std::nullopt; };
  auto flag_field = [&](const char* key) { return spec && opt_bool_field(L, t, key).value_or(false); };

  live::ChatKind kind = live::ChatKind::text;
  if (auto named = text_field("kind")) {
    auto known = test_kind(*named);
    // Raised before an id is taken or a line is sent, so a wrong kind leaves nothing behind.
    if (!known)
      return raise_sentence(L, "test.chat: unknown kind \"" + *named +
                                   "\" (text, super_chat, super_sticker, member, milestone or gift)");
    kind = *known;
  }
  live::ChatMessage line;
  line.kind = kind;
  // The texts come from the plugin: a line carries only valid UTF-8, as the live chat's do.
  std::string author = utf8_lossy(text_field("author").value_or("@Tester"));
  // "Bob" becomes "@Bob"; a name that already has its "@" is left alone.
  if (!author.starts_with('@')) author.insert(0, "@");
  line.author.name = author;
  std::string_view handle = author;
  while (handle.starts_with('@')) handle.remove_prefix(1);
  // Made from the lower-case name without any leading "@", so "@Bob" and "bob" count as the same
  // author, "UCtestbob".
  line.author.id = "UCtest" + lower_case_full(handle);
  line.author.owner = flag_field("owner");
  line.author.moderator = flag_field("mod");
  line.author.member = flag_field("member");
  // The currency is read only when there is a finite amount. An amount of 5 without a currency is
  // shown as "USD 5.00".
  if (auto amount = number_field("amount")) {
    const std::string currency = utf8_lossy(text_field("currency").value_or("USD"));
    line.amount = live::Money{*amount, currency};
    line.amount_text = currency + " " + two_decimals(*amount);
  }
  // Clamped before the conversion, which would be undefined outside the range of uint32_t: 0
  // becomes 1, and 2.9 becomes 2.
  if (auto count = number_field("count"))
    line.count = static_cast<uint32_t>(std::trunc(std::clamp(*count, 1.0, 4'294'967'295.0)));
  // There is one part even when the text is empty, so front() in the size count below has
  // something to read.
  line.parts = {live::MessagePart::of_text(utf8_lossy(text_field("text").value_or("")))};
  // The counter rises with each made-up line, so two lines with the same text still have different
  // ids.
  line.id = "test-" + std::to_string(++call.ctx.state.next_id);
  line.stream_id = "simulator";
  // A clock before 1970 counts as 0, since a negative time would become a huge unsigned one.
  line.ts = static_cast<uint64_t>(std::max<int64_t>(call.ctx.shared->clock->unix_ms(), 0));
  // Counted at least one byte, so that every made-up line counts against the bounds.
  const size_t bytes = 1 + line.author.name.size() + line.author.id.size() +
                       (line.amount_text ? line.amount_text->size() : 0) + line.parts.front().text.size() +
                       line.id.size();
  // A post that can't be made (the bounds are full, the plugin is ending) is ignored.
  if (call.ctx.own_sender) (void)call.ctx.own_sender->send_made_up(ChatBatch{{std::move(line)}, false, bytes});
  return 0;
}

}  // namespace hx::plugins
