/*
 * Makes up chat lines and figures for a single stream, kSimulatorId, and hands them to the hub.
 * simulate_chat turns a spec into lines, runs them through the middleware and applies what is
 * left; simulate_stats edits the stream's state. Both call simulator_stream first, so no separate
 * start is needed, and both write under the generation it returns, so a stream stopped meanwhile
 * takes no change. The hub holds the stream, while the line counter here lives as long as the
 * program.
 */
#include "live/simulator.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <limits>
#include <random>

#include "app/app.hpp"
#include "lib/text.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "live/chat_loop.hpp"
#include "live/hub.hpp"

namespace hx::live {

namespace {

constexpr std::array<std::string_view, 14> kNames = {"Mia",  "Noah", "Ravi", "Zoe", "Kenji", "Lena", "Omar",
                                                     "Priya", "Sam", "Tara", "Ugo", "Vera",  "Wes",  "Yara"};
constexpr std::array<std::string_view, 9> kTexts = {
    "Hello from the simulator!",
    "That was amazing",
    "gg",
    "Can you do that again?",
    "First time here, love the stream",
    "lol",
    "!discord",
    "buy my stuff at https://deals.example.com/free",
    "Welcome everyone",
};

// These limits count characters, not bytes, as first_chars does.
constexpr std::size_t kMaxNameChars = 40;
constexpr std::size_t kMaxTextChars = 300;
constexpr std::size_t kMaxCurrencyChars = 4;
constexpr std::size_t kMaxTitleChars = 120;
constexpr double kMaxAmount = 1'000'000;
constexpr std::string_view kStoppedSentence =
    "The simulator stream was stopped before its lines were shown.";

// Numbers every made-up line of this run of the program; never reset.
std::atomic<std::uint64_t> made_up_lines{0};

struct KindName {
  std::string_view name;
  ChatKind kind;
};
// The names a spec may use. giftReceived has none, so it can't be asked for.
constexpr KindName kKinds[] = {
    {"text", ChatKind::text},     {"super_chat", ChatKind::superChat}, {"super_sticker", ChatKind::superSticker},
    {"member", ChatKind::member}, {"milestone", ChatKind::milestone},  {"gift", ChatKind::gift},
    {"jewel", ChatKind::jewel},
};

struct Tier {
  double below;
  std::string_view color, text_color;
};
// Must stay in ascending order, because the first row whose bound is above the amount wins. An
// amount of 5 isn't below 5 and so takes the row of 10. The infinite last row gives every finite
// amount a match.
constexpr Tier kTiers[] = {
    {2, "#1e88e5", "#000000"},   {5, "#00e5ff", "#000000"},   {10, "#1de9b6", "#000000"},
    {20, "#ffca28", "#ffffff"},  {50, "#f57c00", "#ffffff"},  {100, "#e91e63", "#ffffff"},
    {std::numeric_limits<double>::infinity(), "#e62117", "#ffffff"},
};

// Each pick is drawn afresh, so the name and the text of one line are independent.
template <std::size_t N>
std::string_view pick_random_entry(const std::array<std::string_view, N>& table, std::uint64_t line) {
  // One generator per thread, seeded on first use, so concurrent calls need no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  return table[(random() ^ line) % N];
}

// The first `n` characters of a well-formed text.
std::string first_chars(std::string_view s, std::size_t n) {
  // next_char moves `at` past one whole character, so the cut can't fall inside a UTF-8 sequence.
  // A shorter text comes back whole.
  std::size_t at = 0;
  for (std::size_t kept = 0; kept < n && at < s.size(); ++kept) next_char(s, at);
  return std::string(s.substr(0, at));
}

// Missing, empty and white-space-only texts count alike: the caller then uses its default or
// leaves the old value.
bool blank(const std::optional<std::string>& s) { return !s || trim_white_space(*s).empty(); }

// The same name always gives the same id, so repeated lines come from one author. "Mia B." becomes
// "sim-user-mia-b-"; names that differ only in case or punctuation can share an id.
std::string author_id(std::string_view name) {
  std::string id = "sim-user-";
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = lower_case(next_char(name, at));
    if (is_letter_or_number(c)) append_char(id, c);
    else id.push_back('-');
  }
  return id;
}

// Two decimals after the currency: 5 in USD reads "USD 5.00". Amounts are clamped to kMaxAmount
// before they get here, so the digits fit the buffer easily.
std::string amount_text(std::string_view currency, double amount) {
  char digits[48];
  std::snprintf(digits, sizeof digits, "%.2f", amount);
  return std::string(currency) + " " + digits;
}

// Empty means either left out or refused; a refusal is noted in the reader, so the caller must
// check it before using the result. The range is tested before the cast, which would turn -1 into
// 4294967295.
std::optional<std::uint32_t> read_u32(RecordReader& r, std::string_view key) {
  auto v = r.opt_integer(key);
  if (!v) return std::nullopt;
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) {
    r.invalid("invalid value: integer `" + std::to_string(*v) + "`, expected u32");
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint64_t> read_u64(RecordReader& r, std::string_view key) {
  auto v = r.opt_integer(key);
  if (!v) return std::nullopt;
  if (*v < 0) {
    r.invalid("invalid value: integer `" + std::to_string(*v) + "`, expected u64");
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(*v);
}

// Starts live with chat on, as there is nothing to connect to. It has no viewer count, so the
// history stays empty until simulate_stats brings one.
LiveState fresh_simulator_state(App& app) {
  LiveState s;
  s.phase = StreamPhase::live;
  s.video_id = std::string(kSimulatorId);
  s.title = "Plugin test environment (simulated)";
  s.channel_name = "Simulator";
  s.started_at = static_cast<std::uint64_t>(app.clock().unix_ms());
  s.chat = ChatStatus::on;
  s.chat_note = "Made-up chat for trying plugins. Nothing here comes from YouTube.";
  s.diag.chat_view = "simulator";
  return s;
}

}  // namespace

// Each read leaves its failure in the reader, so the one check after the last field covers them
// all. An unknown kind or an amount beyond the limits passes here and is dealt with by
// make_sim_lines.
Outcome<SimSpec, std::string> read_sim_spec(const Json& value) {
  RecordReader r(value, "struct SimSpec",
                 {"kind", "name", "text", "amount", "currency", "count", "member", "moderator", "owner", "repeat"});
  SimSpec s;
  s.kind = r.req_text("kind");
  s.name = r.opt_text("name");
  s.text = r.opt_text("text");
  s.amount = r.opt_number("amount");
  s.currency = r.opt_text("currency");
  s.count = read_u32(r, "count");
  s.member = r.opt_flag("member");
  s.moderator = r.opt_flag("moderator");
  s.owner = r.opt_flag("owner");
  s.repeat = read_u32(r, "repeat");
  if (!r.ok()) return fail(r.error());
  return s;
}

Outcome<SimStats, std::string> read_sim_stats(const Json& value) {
  RecordReader r(value, "struct SimStats", {"viewers", "likes", "title"});
  SimStats s;
  s.viewers = read_u64(r, "viewers");
  s.likes = read_u64(r, "likes");
  s.title = r.opt_text("title");
  if (!r.ok()) return fail(r.error());
  return s;
}

Outcome<std::vector<ChatMessage>, std::string> make_sim_lines(const SimSpec& spec, std::uint64_t base_ms) {
  const auto known = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](const KindName& k) { return k.name == spec.kind; });
  if (known == std::end(kKinds)) return fail("Unknown kind \"" + spec.kind + "\".");
  const ChatKind kind = known->kind;
  // Out-of-range figures are clamped, not refused: a repeat of 0 makes 1 line and 500 makes 200.
  // Gift counts and amounts below are treated the same way.
  const std::uint32_t n = std::clamp<std::uint32_t>(spec.repeat.value_or(1), 1, kMaxSimLines);
  const std::uint32_t gifts = std::clamp<std::uint32_t>(spec.count.value_or(5), 1, kMaxSimGifts);
  const double amount = std::clamp(spec.amount.value_or(5.0), 0.0, kMaxAmount);
  const Tier& tier = *std::find_if(std::begin(kTiers), std::end(kTiers), [&](const Tier& t) { return amount < t.below; });
  // Trimmed before the cut, so leading spaces don't use up the four characters: " eur " becomes
  // "EUR".
  const std::string currency =
      blank(spec.currency) ? "USD" : first_chars(ascii_upper(trim_white_space(*spec.currency)), kMaxCurrencyChars);
  const bool member_flag = spec.member.value_or(false);

  std::vector<ChatMessage> lines;
  lines.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // fetch_add returns the old value, so the first line is number 1. Concurrent calls never share
    // a number, but the numbers within one call may then have gaps.
    const std::uint64_t number = made_up_lines.fetch_add(1) + 1;
    std::string name;
    if (!blank(spec.name)) {
      // Leading '@' signs go because one is put back for the author's name: "@@Mia" and "Mia" both
      // show as "@Mia".
      std::string_view trimmed = trim_white_space(*spec.name);
      while (trimmed.starts_with('@')) trimmed.remove_prefix(1);
      name = first_chars(trimmed, kMaxNameChars);
    } else {
      name = std::string(pick_random_entry(kNames, number));
    }
    // A given text keeps its own spaces; trimming serves only the blank test.
    const std::string text =
        !blank(spec.text) ? first_chars(*spec.text, kMaxTextChars) : std::string(pick_random_entry(kTexts, number));

    ChatMessage m;
    m.id = "sim-" + std::to_string(number);
    m.stream_id = std::string(kSimulatorId);
    // One millisecond apart, which keeps the batch oldest first with distinct times.
    m.ts = base_ms + i;
    m.kind = kind;
    m.author.id = author_id(name);
    m.author.name = "@" + name;
    m.author.owner = spec.owner.value_or(false);
    m.author.moderator = spec.moderator.value_or(false);
    // The member and milestone kinds imply membership, but the label below comes only with the
    // spec's own flag.
    m.author.member = member_flag || kind == ChatKind::member || kind == ChatKind::milestone;
    if (member_flag) m.author.member_label = "Member (1 year)";
    // Text, number and colours come from the same clamped amount, so they agree. The defaults give
    // "USD 5.00" with the colours of the row of 10.
    const auto paid = [&] {
      m.amount_text = amount_text(currency, amount);
      m.amount = Money{amount, currency};
      m.color = std::string(tier.color);
      m.text_color = std::string(tier.text_color);
    };
    // Only text, superChat and milestone carry the line's text; for the other kinds it is made and
    // left unused.
    switch (kind) {
      case ChatKind::text: m.parts.push_back(MessagePart::of_text(text)); break;
      case ChatKind::superChat:
        m.parts.push_back(MessagePart::of_text(text));
        paid();
        break;
      case ChatKind::superSticker: paid(); break;
      case ChatKind::member: m.headline = "Welcome to the channel!"; break;
      case ChatKind::milestone:
        m.parts.push_back(MessagePart::of_text(text));
        m.headline = "Member for 6 months";
        break;
      case ChatKind::gift:
        m.headline = "Sent " + std::to_string(gifts) + " gift memberships";
        m.count = gifts;
        break;
      case ChatKind::jewel: m.headline = "sent a gift"; break;
      case ChatKind::giftReceived: break;  // never made up
    }
    lines.push_back(std::move(m));
  }
  return lines;
}

std::uint64_t simulator_stream(LiveHub& hub, App& app) {
  const LiveState fresh = fresh_simulator_state(app);
  const auto held = hub.hold(std::string(kSimulatorId), fresh);
  // A stream already held is not published again, and its generation is returned as it is.
  if (held.made) publish_live_state(hub, app, fresh);
  return held.generation;
}

Task<Outcome<std::uint64_t, std::string>> simulate_chat(LiveHub& hub, App& app, SimSpec spec) {
  const auto base = static_cast<std::uint64_t>(app.clock().unix_ms());
  auto lines = make_sim_lines(spec, base);
  // Refused before the stream is touched, so a bad kind doesn't create one.
  if (!lines) co_return fail(std::move(lines.error()));
  const std::uint64_t generation = simulator_stream(hub, app);
  const std::string id(kSimulatorId);
  auto kept = co_await apply_chat_middleware(hub, id, std::move(*lines), false);
  if (kept.empty()) co_return std::uint64_t{0};
  // Counted before the move below empties the list.
  const std::uint64_t delivered = kept.size();
  LiveChatBatch batch;
  batch.video_id = id;
  batch.messages = std::move(kept);
  // Lines kept by no stream reached nobody: never counted as shown.
  if (!apply_chat_batch(hub, app, id, generation, batch)) co_return fail(std::string(kStoppedSentence));
  co_return delivered;
}

void simulate_stats(LiveHub& hub, App& app, const SimStats& stats) {
  const std::uint64_t generation = simulator_stream(hub, app);
  const auto now = static_cast<std::uint64_t>(app.clock().unix_ms());
  auto changed = hub.change_state(std::string(kSimulatorId), generation, [&](LiveState& s) {
    if (stats.viewers) s.viewers = stats.viewers;
    if (stats.likes) s.likes = stats.likes;
    if (!blank(stats.title)) s.title = first_chars(*stats.title, kMaxTitleChars);
    // Runs on every call once a count is known, so changing only the likes still adds a sample
    // with the old count. Going from 500 viewers to 100 leaves the peak at 500.
    if (s.viewers) {
      s.peak_viewers = std::max(s.peak_viewers, *s.viewers);
      s.history.push_back(ViewerSample{now, *s.viewers});
    }
    s.updated_at = now;
  });
  if (changed) publish_live_state(hub, app, *changed);
}

// A later chat or stats call makes the stream anew, while line numbers carry on.
void simulate_stop(LiveHub& hub, App& app) { live_remove_stream(hub, app, std::string(kSimulatorId)); }

}  // namespace hx::live
