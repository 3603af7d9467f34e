#include "live/chat_parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "lib/text.hpp"
#include "lib/utf8.hpp"

namespace hx::live {

namespace {

using simdjson::dom::element_type;

constexpr std::size_t kMessageBudget = 600;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_printable_ascii(char c) { return c >= 0x20 && c < 0x7F; }

// Characters a message run drops; a line feed becomes a space instead.
bool dropped_in_message(char32_t c) {
  return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Appends at most `budget` characters of `text`, cleaned; answers how many were kept.
std::size_t append_cleaned(std::string& out, std::string_view text, std::size_t budget) {
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size() && kept < budget;) {
    // Printable ASCII is kept as it is, a run at a time.
    std::size_t run = at;
    const std::size_t run_end = at + std::min(text.size() - at, budget - kept);
    while (run < run_end && is_printable_ascii(text[run])) ++run;
    if (run > at) {
      out.append(text.data() + at, run - at);
      kept += run - at;
      at = run;
      continue;
    }
    const char32_t c = next_char(text, at);
    if (dropped_in_message(c)) continue;
    append_char(out, c == '\n' ? U' ' : c);
    ++kept;
  }
  return kept;
}

void append_text(std::vector<MessagePart>& parts, std::string_view text) {
  if (!parts.empty() && parts.back().kind == MessagePart::Kind::text) parts.back().text += text;
  else parts.push_back(MessagePart::of_text(std::string(text)));
}

// The author members of a renderer, each found in one walk over it.
enum AuthorKey : std::size_t { kAuthorId, kAuthorName, kAuthorPhoto, kAuthorBadges, kAuthorKeys };
constexpr std::array<std::string_view, kAuthorKeys> kAuthorKeyNames = {
    "authorExternalChannelId", "authorName", "authorPhoto", "authorBadges"};

std::array<std::optional<JsonValue>, kAuthorKeys> author_members(JsonValue object) {
  std::array<std::optional<JsonValue>, kAuthorKeys> out;
  if (object.type() != element_type::OBJECT) return out;
  const simdjson::dom::object o(object);
  for (auto it = o.begin(); it != o.end(); ++it)
    for (std::size_t k = 0; k < kAuthorKeys; ++k)
      if (it.key_equals(kAuthorKeyNames[k])) {
        out[k] = it.value();  // a later duplicate overwrites: the last one given counts
        break;
      }
  return out;
}

// The renderer's own member, or the overlay's where it gives one of the author keys (the gift
// purchase header carries the buyer's name, photo and badges).
class AuthorSource {
 public:
  AuthorSource(JsonValue renderer, std::optional<JsonValue> overlay)
      : renderer_(author_members(renderer)) {
    if (overlay) overlay_ = author_members(*overlay);
  }
  std::optional<JsonValue> operator[](AuthorKey key) const {
    if (key != kAuthorId && overlay_[key]) return overlay_[key];
    return renderer_[key];
  }

 private:
  std::array<std::optional<JsonValue>, kAuthorKeys> renderer_;
  std::array<std::optional<JsonValue>, kAuthorKeys> overlay_;
};

AuthorInfo read_author(const AuthorSource& r) {
  AuthorInfo a;
  if (auto id = as_string(r[kAuthorId])) a.id = *id;
  a.name = clean_text(text_of(r[kAuthorName]), 100);
  if (a.name.empty()) a.name = "Someone";
  a.avatar = best_thumbnail(r[kAuthorPhoto]);
  auto badges = r[kAuthorBadges];
  if (!is_array(badges)) return a;
  for (JsonValue badge : simdjson::dom::array(*badges)) {
    auto b = member(badge, "liveChatAuthorBadgeRenderer");
    if (!is_object(b)) continue;
    if (auto icon = as_string(at_pointer(*b, "/icon/iconType"))) {
      if (*icon == "OWNER") { a.owner = true; continue; }
      if (*icon == "MODERATOR") { a.moderator = true; continue; }
      if (*icon == "VERIFIED") { a.verified = true; continue; }
    }
    auto picture = member(*b, "customThumbnail");
    if (!picture) continue;
    const std::string tooltip(as_string(member(*b, "tooltip")).value_or(""));
    if (ascii_lower(tooltip).find("member") == std::string::npos) continue;
    a.member = true;
    a.member_label = clean_text(tooltip, 60);
    a.member_badge = best_thumbnail(picture);
  }
  return a;
}

std::optional<std::string> present(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The first member in key order (of equal keys, the last one given).
std::optional<std::pair<std::string_view, JsonValue>> first_member(JsonValue object) {
  std::optional<std::pair<std::string_view, JsonValue>> first;
  for (const auto& field : simdjson::dom::object(object))
    if (!first || field.key <= first->first) first.emplace(field.key, field.value);
  return first;
}

void read_amount(ChatMessage& line, JsonValue r) {
  const std::string text = text_of(member(r, "purchaseAmountText"));
  line.amount = parse_money(text);
  line.amount_text = clean_text(text, 30);
}

std::optional<std::uint32_t> gift_count(std::optional<JsonValue> runs) {
  if (!is_array(runs)) return std::nullopt;
  for (JsonValue run : simdjson::dom::array(*runs)) {
    auto text = as_string(member(run, "text"));
    if (!text) continue;
    std::string_view t = trim_white_space(*text);
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty() || !std::all_of(t.begin(), t.end(), is_digit)) continue;
    std::uint32_t n = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec == std::errc() && p == t.data() + t.size()) return n;
  }
  return std::nullopt;
}

std::optional<std::string> gift_image(std::optional<JsonValue> picture) {
  if (!picture) return std::nullopt;
  std::optional<JsonValue> list = picture;
  if (picture->type() == element_type::OBJECT) {
    list = member(*picture, "thumbnails");
    if (!is_array(list)) list = member(*picture, "sources");
  }
  if (!is_array(list)) return std::nullopt;
  for (JsonValue item : simdjson::dom::array(*list)) {
    if (item.type() != element_type::OBJECT) continue;
    if (auto url = image_url(as_string(member(item, "url")))) return url;
  }
  return std::nullopt;
}

// Builds the line of one renderer; nothing when the rules drop it or the renderer is unknown.
std::optional<ChatMessage> read_line(std::string_view key, JsonValue r, std::uint64_t now) {
  auto id = as_string(member(r, "id"));
  if (r.type() != element_type::OBJECT || !id) return std::nullopt;
  ChatMessage line;
  line.id = *id;
  const auto usec = json_u64(member(r, "timestampUsec"));
  line.ts = usec && *usec >= 1000 ? *usec / 1000 : now;

  if (key == "liveChatTextMessageRenderer") {
    line.kind = ChatKind::text;
    line.author = parse_chat_author(r);
    line.parts = parse_message_parts(member(r, "message"));
    if (line.parts.empty()) return std::nullopt;
  } else if (key == "liveChatPaidMessageRenderer") {
    line.kind = ChatKind::superChat;
    line.author = parse_chat_author(r);
    line.parts = parse_message_parts(member(r, "message"));
    read_amount(line, r);
    line.color = chat_colour(member(r, "headerBackgroundColor"));
    line.text_color = chat_colour(member(r, "headerTextColor"));
  } else if (key == "liveChatPaidStickerRenderer") {
    line.kind = ChatKind::superSticker;
    line.author = parse_chat_author(r);
    read_amount(line, r);
    line.color = chat_colour(member(r, "moneyChipBackgroundColor"));
    line.text_color = chat_colour(member(r, "moneyChipTextColor"));
    line.image = best_thumbnail(member(r, "sticker"));
  } else if (key == "liveChatMembershipItemRenderer") {
    line.author = parse_chat_author(r);
    line.parts = parse_message_parts(member(r, "message"));
    const std::string primary = text_of(member(r, "headerPrimaryText"));
    const std::string subtext = text_of(member(r, "headerSubtext"));
    const std::string lower = ascii_lower(primary);
    line.kind = lower.size() >= 10 && lower.starts_with("member for") ? ChatKind::milestone
                                                                       : ChatKind::member;
    line.headline = present(clean_text(trim_white_space(primary).empty() ? subtext : primary, 120));
  } else if (key == "liveChatSponsorshipsGiftPurchaseAnnouncementRenderer") {
    auto header = at_pointer(r, "/header/liveChatSponsorshipsHeaderRenderer");
    if (!is_object(header)) return std::nullopt;
    line.kind = ChatKind::gift;
    line.author = read_author(AuthorSource(r, header));
    line.headline = present(clean_text(text_of(member(*header, "primaryText")), 160));
    line.count = gift_count(at_pointer(*header, "/primaryText/runs"));
  } else if (key == "liveChatSponsorshipsGiftRedemptionAnnouncementRenderer") {
    line.kind = ChatKind::giftReceived;
    line.author = parse_chat_author(r);
    line.headline = present(clean_text(text_of(member(r, "message")), 160));
  } else if (key == "giftMessageViewModel") {
    line.kind = ChatKind::jewel;
    line.ts = now;  // its timestamp is not the time the gift was sent
    line.author.name = clean_text(text_of(member(r, "authorName")), 100);
    if (line.author.name.empty()) line.author.name = "Someone";
    line.author.avatar = best_thumbnail(at_pointer(r, "/authorAvatar/avatarViewModel/image"));
    line.headline = present(clean_text(text_of(member(r, "text")), 120));
    line.image = gift_image(member(r, "giftImage"));
  } else {
    return std::nullopt;
  }
  return line;
}

std::optional<NextContinuation> read_next(JsonValue c) {
  auto first = at_pointer(c, "/continuations/0");
  if (!is_object(first)) return std::nullopt;
  constexpr std::array<std::pair<std::string_view, NextContinuation::Kind>, 3> kinds = {{
      {"invalidationContinuationData", NextContinuation::Kind::invalidation},
      {"timedContinuationData", NextContinuation::Kind::timed},
      {"reloadContinuationData", NextContinuation::Kind::reload},
  }};
  for (const auto& [name, kind] : kinds) {
    auto data = member(*first, name);
    if (!data) continue;
    auto token = as_string(member(*data, "continuation"));
    if (!is_object(data) || !token) return std::nullopt;
    return NextContinuation{std::string(*token), kind, json_u64(member(*data, "timeoutMs"))};
  }
  return std::nullopt;
}

// YouTube deletes one line with either action; both name the line by its id.
std::optional<std::string_view> removed_id(JsonValue action) {
  if (auto id = as_string(at_pointer(action, "/removeChatItemAction/targetItemId"))) return id;
  return as_string(at_pointer(action, "/markChatItemAsDeletedAction/targetItemId"));
}

std::optional<std::string_view> removed_author(JsonValue action) {
  if (auto a = as_string(at_pointer(action, "/removeChatItemByAuthorAction/externalChannelId"))) return a;
  return as_string(at_pointer(action, "/markChatItemsByAuthorAsDeletedAction/externalChannelId"));
}

}  // namespace

ChatActions read_chat_actions(JsonValue c, std::uint64_t now) {
  ChatActions out;
  if (auto actions = member(c, "actions"); is_array(actions)) {
    const simdjson::dom::array list(*actions);
    out.lines.reserve(list.size());
    for (JsonValue action : list) {
      auto item = at_pointer(action, "/addChatItemAction/item");
      if (!item) item = at_pointer(action, "/replaceChatItemAction/replacementItem");
      if (item) {
        if (item->type() != element_type::OBJECT) continue;
        auto renderer = first_member(*item);
        if (!renderer) continue;
        if (auto line = read_line(renderer->first, renderer->second, now))
          out.lines.push_back(std::move(*line));
      } else if (auto target = removed_id(action)) {
        // A line removed by a later action of the same answer is not new any more.
        std::erase_if(out.lines, [&](const ChatMessage& m) { return m.id == *target; });
        out.removed_ids.emplace_back(*target);
      } else if (auto author = removed_author(action)) {
        std::erase_if(out.lines, [&](const ChatMessage& m) {
          return !m.author.id.empty() && m.author.id == *author;
        });
        out.removed_authors.emplace_back(*author);
      }
    }
  }
  out.next = read_next(c);
  return out;
}

AuthorInfo parse_chat_author(JsonValue renderer) {
  return read_author(AuthorSource(renderer, std::nullopt));
}

std::vector<MessagePart> parse_message_parts(std::optional<JsonValue> message) {
  std::vector<MessagePart> parts;
  auto runs = message ? member(*message, "runs") : std::nullopt;
  if (!is_array(runs)) return parts;
  std::ptrdiff_t budget = kMessageBudget;
  for (JsonValue run : simdjson::dom::array(*runs)) {
    if (budget <= 0) break;
    if (run.type() != element_type::OBJECT) continue;
    if (auto text = as_string(member(run, "text"))) {
      // Cleaned straight into the text part it joins; a new part left empty is dropped again.
      const bool joins = !parts.empty() && parts.back().kind == MessagePart::Kind::text;
      if (!joins) parts.push_back(MessagePart::of_text({}));
      budget -= static_cast<std::ptrdiff_t>(
          append_cleaned(parts.back().text, *text, static_cast<std::size_t>(budget)));
      if (!joins && parts.back().text.empty()) parts.pop_back();
      continue;
    }
    auto emoji = member(run, "emoji");
    if (!emoji) continue;
    const bool custom = as_bool(member(*emoji, "isCustomEmoji")).value_or(false);
    const std::string_view emoji_id = as_string(member(*emoji, "emojiId")).value_or("");
    std::string_view label = "emoji";
    auto shortcuts = member(*emoji, "shortcuts");
    std::optional<std::string_view> shortcut;
    if (is_array(shortcuts)) {
      JsonValue first;
      if (!simdjson::dom::array(*shortcuts).at(0).get(first)) shortcut = as_string(first);
    }
    if (shortcut) label = *shortcut;
    else if (auto l = as_string(at_pointer(*emoji, "/image/accessibility/accessibilityData/label"))) label = *l;

    if (!custom && !emoji_id.empty() && emoji_id.find('/') == std::string_view::npos) {
      append_text(parts, emoji_id);  // a standard emoji is its own character
    } else if (auto url = best_thumbnail(member(*emoji, "image"))) {
      parts.push_back(MessagePart::of_emoji(std::move(*url), clean_text(label, 40)));
    } else if (std::string text = clean_text(label, 40); !text.empty()) {
      append_text(parts, text);
    }
    budget -= 2;
  }
  if (parts.empty()) return parts;
  if (std::string& t = parts.front().text; parts.front().kind == MessagePart::Kind::text)
    t.erase(0, t.size() - trim_start(t).size());
  if (std::string& t = parts.back().text; parts.back().kind == MessagePart::Kind::text)
    t.resize(trim_end(t).size());
  std::erase_if(parts, [](const MessagePart& p) {
    return p.kind == MessagePart::Kind::text && p.text.empty();
  });
  return parts;
}

std::optional<Money> parse_money(std::string_view amount_text) {
  const std::string_view text = trim_white_space(amount_text);
  const std::size_t first = text.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t last = text.find_last_of("0123456789");
  const std::string_view digits = text.substr(first, last - first + 1);

  // A last separator that is a comma with one or two digits after it, and no point after it, is
  // a decimal comma ("5,00 €", "1.234,56 €"); other commas group thousands ("₩1,500").
  std::string number;
  const std::size_t sep = digits.find_last_of(".,");
  if (sep != std::string_view::npos && digits[sep] == ',' && digits.size() - sep - 1 <= 2) {
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (i == sep) number.push_back('.');
      else if (digits[i] != ',' && digits[i] != '.') number.push_back(digits[i]);
    }
  } else {
    for (char ch : digits)
      if (ch != ',') number.push_back(ch);
  }
  double value = 0;
  auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || p != number.data() + number.size()) return std::nullopt;

  std::string symbol(text.substr(0, first));
  symbol += text.substr(last + 1);
  symbol = std::string(trim_white_space(symbol));

  struct Code {
    std::string_view symbol, code;
  };
  static constexpr Code kCodes[] = {
      {"$", "USD"},   {"A$", "AUD"},  {"C$", "CAD"},  {"R$", "BRL"},  {"S$", "SGD"},
      {"£", "GBP"},   {"¥", "JPY"},   {"￥", "JPY"},   {"kr", "SEK"},  {"Rp", "IDR"},  {"US$", "USD"},
      {"CA$", "CAD"}, {"NZ$", "NZD"}, {"HK$", "HKD"}, {"NT$", "TWD"}, {"MX$", "MXN"},
      {"₹", "INR"},   {"JP¥", "JPY"}, {"CN¥", "CNY"}, {"₴", "UAH"},   {"€", "EUR"},
      {"₩", "KRW"},   {"₱", "PHP"},   {"₫", "VND"},   {"₺", "TRY"},   {"₪", "ILS"},
      {"zł", "PLN"},  {"Kč", "CZK"},  {"฿", "THB"},   {"₽", "RUB"},
  };
  std::string currency = symbol;
  const bool three_letters = symbol.size() == 3 && std::all_of(symbol.begin(), symbol.end(), [](char ch) {
                               return ch >= 'A' && ch <= 'Z';
                             });
  if (!three_letters && symbol.size() >= 1 && symbol.size() <= 4) {
    for (const auto& c : kCodes)
      if (c.symbol == symbol) currency = std::string(c.code);
  }
  return Money{value, clean_text(currency, 8)};
}

std::optional<std::string> chat_colour(std::optional<JsonValue> value) {
  auto n = json_u64(value);
  if (!n) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (int shift = 20; shift >= 0; shift -= 4) out.push_back(kHex[(*n >> shift) & 0xF]);
  return out;
}

}  // namespace hx::live
