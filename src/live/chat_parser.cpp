/*
 * Turns one chat answer into plain records. read_chat_actions walks the actions in order, builds a
 * line from an added item or records a removal, and finally reads the token for the next poll. For
 * a line, the members of its renderer are gathered in one walk, and the renderer's key then
 * decides which small readers (author, message parts, money, colour, picture) fill it. Names and
 * headlines are cleaned and cut to a length on the way. No state is kept between calls; the
 * records own their strings, while the views used inside point into the parser's document, which
 * must live until the call returns.
 */
#include "live/chat_parser.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>

#include "lib/text.hpp"
#include "lib/utf8.hpp"

namespace hx::live {

namespace {

using simdjson::dom::element_type;

// Counted in characters, not bytes, over all runs of one message; an emoji costs 2, whatever its
// label's length.
constexpr std::size_t kMessageBudget = 600;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_printable_ascii(char c) { return c >= 0x20 && c < 0x7F; }

// Characters a message run drops; a line feed becomes a space instead.
bool dropped_in_message(char32_t c) {
  // Control characters, zero-width characters, direction marks, embeddings and isolates are
  // invisible themselves but can hide or reorder the text around them. A tab falls under the
  // controls and goes without a space in its place: "a", tab, "b" becomes "ab".
  return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Appends at most `budget` characters of `text`, cleaned; answers how many were kept.
std::size_t append_cleaned(std::string& out, std::string_view text, std::size_t budget) {
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size() && kept < budget;) {
    // Printable ASCII is kept as it is, a run at a time.
    std::size_t run = at;
    // A printable ASCII byte is one character, so bytes can be counted against the budget here.
    // With a budget of 600, 590 kept and 50 bytes left, the run stops after 10.
    const std::size_t run_end = at + std::min(text.size() - at, budget - kept);
    while (run < run_end && is_printable_ascii(text[run])) ++run;
    if (run > at) {
      out.append(text.data() + at, run - at);
      kept += run - at;
      at = run;
      continue;
    }
    // next_char moves `at` past the character it reads, which is what carries the loop forward. A
    // dropped character therefore costs no budget, while a line feed costs one as a space.
    const char32_t c = next_char(text, at);
    if (dropped_in_message(c)) continue;
    append_char(out, c == '\n' ? U' ' : c);
    ++kept;
  }
  return kept;
}

// Joining onto a text part at the end keeps two text parts from standing side by side, so a
// sentence with standard emoji in it stays one part.
void append_text(std::vector<MessagePart>& parts, std::string_view text) {
  if (!parts.empty() && parts.back().kind == MessagePart::Kind::text) parts.back().text += text;
  else parts.push_back(MessagePart::of_text(std::string(text)));
}

// The members `keys` of an object, found in one walk over it (of a key given twice, the last).
template <std::size_t N>
std::array<std::optional<JsonValue>, N> pick(JsonValue object, const std::array<std::string_view, N>& keys) {
  std::array<std::optional<JsonValue>, N> out;
  // A value that isn't an object gives empty entries, so callers can unpack the result without
  // testing first. The wanted keys must not be empty, because back() is read as soon as the sizes
  // agree.
  if (object.type() != element_type::OBJECT) return out;
  for (const auto& m : simdjson::dom::object(object))
    for (std::size_t k = 0; k < N; ++k)
      if (m.key.size() == keys[k].size() && m.key.back() == keys[k].back() && m.key == keys[k]) {
        out[k] = m.value;
        break;
      }
  return out;
}

// YouTube's text through clean_text; a text in one piece is cleaned where it lies, uncopied.
std::string clean_youtube_text(std::optional<JsonValue> value, std::size_t max) {
  // A plain string is taken first, then "simpleText", then "content"; a value in none of these
  // forms is left to text_of. The view points into the document and is used up before returning.
  std::optional<std::string_view> whole = as_string(value);
  if (!whole && is_object(value)) {
    const auto [simple, content] = pick<2>(*value, {"simpleText", "content"});
    whole = as_string(simple);
    if (!whole) whole = as_string(content);
  }
  return whole ? clean_text(*whole, max) : clean_text(text_of(value), max);
}

// The members of a renderer that its line is read from, all found in one walk over it; of a key
// given twice the last one counts, as everywhere in YouTube's JSON. The first four are the
// author's, which a gift purchase's header may give in place of the renderer's own.
enum Field : std::uint8_t {
  // The values index both kFieldNames and Members, so a new field needs its name at the same place
  // in that list, ahead of the closing count.
  kAuthorId, kAuthorName, kAuthorPhoto, kAuthorBadges,
  kId, kTimestamp, kMessage, kAmount, kHeaderBackground, kHeaderTextColor, kChipBackground,
  kChipText, kSticker, kHeaderPrimary, kHeaderSubtext, kHeader, kAuthorAvatar, kText, kGiftImage,
  kFields
};

// A name must be shorter than 32 characters and there can be at most 32 fields, since the table
// below uses the length as an index and one bit per field. As it is built at compile time,
// breaking either rule stops the build.
constexpr std::array<std::string_view, kFields> kFieldNames = {
    "authorExternalChannelId", "authorName", "authorPhoto", "authorBadges",
    "id", "timestampUsec", "message", "purchaseAmountText", "headerBackgroundColor",
    "headerTextColor", "moneyChipBackgroundColor", "moneyChipTextColor", "sticker",
    "headerPrimaryText", "headerSubtext", "header", "authorAvatar", "text", "giftImage"};

// The field a key names, told apart by its length first: renderers carry many members that no
// line reads (tracking parameters, context menus, accessibility data).
constexpr std::array<std::uint32_t, 32> fields_by_length() {
  std::array<std::uint32_t, 32> out{};
  // "message" is field 6 and "sticker" is field 12, both seven letters long, so entry 7 holds bits
  // 6 and 12.
  for (std::size_t f = 0; f < kFields; ++f) out[kFieldNames[f].size()] |= 1u << f;
  return out;
}
constexpr auto kFieldsByLength = fields_by_length();

std::optional<Field> field_of(std::string_view key) {
  // Keeps the length inside the table, and keeps an empty key away from back() below.
  if (key.empty() || key.size() >= kFieldsByLength.size()) return std::nullopt;
  // Takes the candidates lowest bit first; `set & (set - 1)` clears the bit just tried, so the
  // loop runs once per name of that length at most.
  for (std::uint32_t set = kFieldsByLength[key.size()]; set != 0; set &= set - 1) {
    const auto f = static_cast<Field>(std::countr_zero(set));
    // The last letters differ between names of one length: most keys are told apart there.
    if (key.back() == kFieldNames[f].back() && key == kFieldNames[f]) return f;
  }
  return std::nullopt;
}

using Members = std::array<std::optional<JsonValue>, kFields>;

// The entries are views into the document, not copies. A value that isn't an object yields entries
// that are all empty, the same as an object with none of the known members.
Members members_of(JsonValue object) {
  Members out;
  if (object.type() != element_type::OBJECT) return out;
  for (const auto& m : simdjson::dom::object(object))
    if (auto f = field_of(m.key)) out[*f] = m.value;
  return out;
}

// The renderer's own author members, or the overlay's where it gives one (the gift purchase
// header carries the buyer's name, photo and badges; the channel id stays the renderer's).
class AuthorSource {
 public:
  explicit AuthorSource(const Members& renderer) : renderer_(renderer) {}
  // Both member lists are merely referred to. A temporary overlay lasts until the end of the full
  // expression, long enough for a read_author call in the same statement but not for an
  // AuthorSource kept in a variable.
  AuthorSource(const Members& renderer, const Members& overlay) : renderer_(renderer), overlay_(&overlay) {}
  std::optional<JsonValue> operator[](Field key) const {
    if (overlay_ && key != kAuthorId && (*overlay_)[key]) return (*overlay_)[key];
    return renderer_[key];
  }

 private:
  const Members& renderer_;
  const Members* overlay_ = nullptr;
};

AuthorInfo read_author(const AuthorSource& r) {
  AuthorInfo a;
  // A missing id leaves the field empty, and code that matches lines by author has to treat empty
  // as "unknown", not as an id.
  if (auto id = as_string(r[kAuthorId])) a.id = *id;
  a.name = clean_youtube_text(r[kAuthorName], 100);
  if (a.name.empty()) a.name = "Someone";
  a.avatar = best_thumbnail(r[kAuthorPhoto]);
  auto badges = r[kAuthorBadges];
  if (!is_array(badges)) return a;
  for (JsonValue badge : simdjson::dom::array(*badges)) {
    auto b = member(badge, "liveChatAuthorBadgeRenderer");
    if (!is_object(b)) continue;
    const auto [icon_member, picture, tooltip_member] = pick<3>(*b, {"icon", "customThumbnail", "tooltip"});
    // The three known icons settle a badge at once. One with another icon, or none, goes on to the
    // picture test below.
    if (auto icon = as_string(icon_member ? member(*icon_member, "iconType") : std::nullopt)) {
      if (*icon == "OWNER") { a.owner = true; continue; }
      if (*icon == "MODERATOR") { a.moderator = true; continue; }
      if (*icon == "VERIFIED") { a.verified = true; continue; }
    }
    if (!picture) continue;
    const std::string tooltip(as_string(tooltip_member).value_or(""));
    // A membership badge is told by a picture of its own together with a tooltip containing
    // "member" in either case, such as "Member (6 months)". Other pictured badges are passed over;
    // of several that match, the last one stays.
    if (ascii_lower(tooltip).find("member") == std::string::npos) continue;
    a.member = true;
    a.member_label = clean_text(tooltip, 60);
    a.member_badge = best_thumbnail(picture);
  }
  return a;
}

// Makes an empty text an absent one, so a headline is either missing or has something to show.
std::optional<std::string> present(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The first member in key order (of equal keys, the last one given).
std::optional<std::pair<std::string_view, JsonValue>> first_member(JsonValue object) {
  // Choosing by key makes the result independent of the order in the document. The value must
  // already be known to be an object, as the conversion throws otherwise.
  std::optional<std::pair<std::string_view, JsonValue>> first;
  for (const auto& field : simdjson::dom::object(object))
    if (!first || field.key <= first->first) first.emplace(field.key, field.value);
  return first;
}

void read_amount(ChatMessage& line, std::optional<JsonValue> amount) {
  // The number is read from the uncut text, so the limit of 30 on the shown text can't cut off
  // digits. If no number can be read, the amount stays empty while the text is still kept.
  const std::string text = text_of(amount);
  line.amount = parse_money(text);
  line.amount_text = clean_text(text, 30);
}

// Looks for the first run that is a whole number by itself, with an optional plus sign: of the
// runs "Sent ", "10" and " gifts" it answers 10. A run such as "1,000" is not pure digits and is
// skipped.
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
    // A number too large for 32 bits makes from_chars report an error, and the search goes on with
    // the next run.
    if (ec == std::errc() && p == t.data() + t.size()) return n;
  }
  return std::nullopt;
}

// The picture may be the list itself or an object holding it under "thumbnails" or, failing that,
// "sources". The first entry whose address image_url accepts is used, whatever its size.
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

// Builds the line of one renderer into a fresh `line`, in place; false when the rules drop it or
// the renderer is unknown.
bool read_line(ChatMessage& line, std::string_view key, JsonValue r, std::uint64_t now) {
  if (r.type() != element_type::OBJECT) return false;
  const Members m = members_of(r);
  auto id = as_string(m[kId]);
  // Without an id the line could be neither recognised when it comes again nor removed later, so
  // it is dropped.
  if (!id) return false;
  line.id = *id;
  const auto usec = json_u64(m[kTimestamp]);
  // Microseconds become milliseconds: 1700000000123456 gives 1700000000123. A value below 1000
  // would turn into 0, so the current time stands in for it, as for a missing one.
  line.ts = usec && *usec >= 1000 ? *usec / 1000 : now;

  if (key == "liveChatTextMessageRenderer") {
    line.kind = ChatKind::text;
    line.author = read_author(AuthorSource(m));
    line.parts = parse_message_parts(m[kMessage]);
    // A text line with nothing left to show is dropped. Paid and membership lines may have no
    // message, because they still carry an amount or a headline.
    if (line.parts.empty()) return false;
  } else if (key == "liveChatPaidMessageRenderer") {
    line.kind = ChatKind::superChat;
    line.author = read_author(AuthorSource(m));
    line.parts = parse_message_parts(m[kMessage]);
    read_amount(line, m[kAmount]);
    line.color = chat_colour(m[kHeaderBackground]);
    line.text_color = chat_colour(m[kHeaderTextColor]);
  } else if (key == "liveChatPaidStickerRenderer") {
    line.kind = ChatKind::superSticker;
    line.author = read_author(AuthorSource(m));
    read_amount(line, m[kAmount]);
    line.color = chat_colour(m[kChipBackground]);
    line.text_color = chat_colour(m[kChipText]);
    line.image = best_thumbnail(m[kSticker]);
  } else if (key == "liveChatMembershipItemRenderer") {
    line.author = read_author(AuthorSource(m));
    line.parts = parse_message_parts(m[kMessage]);
    const std::string primary = text_of(m[kHeaderPrimary]);
    const std::string subtext = text_of(m[kHeaderSubtext]);
    const std::string lower = ascii_lower(primary);
    // "Member for 6 months" makes a milestone; other wordings, an empty one included, make a plain
    // membership line. The subtext plays no part in this choice, though it becomes the headline
    // when the primary text is blank.
    line.kind = lower.size() >= 10 && lower.starts_with("member for") ? ChatKind::milestone
                                                                       : ChatKind::member;
    line.headline = present(clean_text(trim_white_space(primary).empty() ? subtext : primary, 120));
  } else if (key == "liveChatSponsorshipsGiftPurchaseAnnouncementRenderer") {
    auto header = at_pointer(r, "/header/liveChatSponsorshipsHeaderRenderer");
    if (!is_object(header)) return false;
    line.kind = ChatKind::gift;
    // The overlay is a temporary, which is fine here because read_author finishes within this
    // statement.
    line.author = read_author(AuthorSource(m, members_of(*header)));
    line.headline = present(clean_youtube_text(member(*header, "primaryText"), 160));
    // Read from the runs of the same text as the headline, so a text given without runs leaves the
    // count empty.
    line.count = gift_count(at_pointer(*header, "/primaryText/runs"));
  } else if (key == "liveChatSponsorshipsGiftRedemptionAnnouncementRenderer") {
    line.kind = ChatKind::giftReceived;
    line.author = read_author(AuthorSource(m));
    line.headline = present(clean_youtube_text(m[kMessage], 160));
  } else if (key == "giftMessageViewModel") {
    line.kind = ChatKind::jewel;
    line.ts = now;  // its timestamp is not the time the gift was sent
    // No channel id is read for this kind, so the author's id stays empty and a removal by author
    // doesn't reach the line.
    line.author.name = clean_youtube_text(m[kAuthorName], 100);
    if (line.author.name.empty()) line.author.name = "Someone";
    if (m[kAuthorAvatar])
      line.author.avatar = best_thumbnail(at_pointer(*m[kAuthorAvatar], "/avatarViewModel/image"));
    line.headline = present(clean_youtube_text(m[kText], 120));
    line.image = gift_image(m[kGiftImage]);
  } else {
    return false;
  }
  return true;
}

// Looks at the first continuation alone. An empty result makes the chat loop treat the chat as
// ended, so it stands for "no next poll" as well as for one that can't be read.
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
    // The first known kind that is present decides: if it has no token, the other kinds are not
    // tried. The timeout may be missing without harm, since it is passed on as optional.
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
      // A replacement is read just like an added item; whether its line is new is left to the chat
      // loop's seen ids.
      if (!item) item = at_pointer(action, "/replaceChatItemAction/replacementItem");
      if (item) {
        // An item that can't be used ends the work on this action; it is not looked at again as a
        // removal.
        if (item->type() != element_type::OBJECT) continue;
        auto renderer = first_member(*item);
        if (!renderer) continue;
        // The line is built at its place in the list and taken off again when refused, so a
        // half-filled line doesn't remain.
        if (!read_line(out.lines.emplace_back(), renderer->first, renderer->second, now))
          out.lines.pop_back();
      } else if (auto target = removed_id(action)) {
        // A line removed by a later action of the same answer is not new any more.
        std::erase_if(out.lines, [&](const ChatMessage& m) { return m.id == *target; });
        // Recorded even if the line was erased just above, because a line delivered after an
        // earlier poll has to be withdrawn too.
        out.removed_ids.emplace_back(*target);
      } else if (auto author = removed_author(action)) {
        std::erase_if(out.lines, [&](const ChatMessage& m) {
          // Lines without an author id are spared even when the action's own id is empty. Such an
          // empty id is still passed on, and apply_chat_batch takes it out.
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
  const Members m = members_of(renderer);
  return read_author(AuthorSource(m));
}

// Keeps text and emoji in their order, merges neighbouring text and stops once the budget is
// spent. Without a list of runs the result is empty.
std::vector<MessagePart> parse_message_parts(std::optional<JsonValue> message) {
  std::vector<MessagePart> parts;
  auto runs = message ? member(*message, "runs") : std::nullopt;
  if (!is_array(runs)) return parts;
  // Signed, because an emoji costs 2 and may come when 1 is left: the budget then stands at -1 and
  // the next round stops. As an unsigned number it would wrap to a huge allowance.
  std::ptrdiff_t budget = kMessageBudget;
  for (JsonValue run : simdjson::dom::array(*runs)) {
    if (budget <= 0) break;
    if (run.type() != element_type::OBJECT) continue;
    const auto [text_member, emoji] = pick<2>(run, {"text", "emoji"});
    if (auto text = as_string(text_member)) {
      // Cleaned straight into the text part it joins; a new part left empty is dropped again.
      const bool joins = !parts.empty() && parts.back().kind == MessagePart::Kind::text;
      if (!joins) parts.push_back(MessagePart::of_text({}));
      budget -= static_cast<std::ptrdiff_t>(
          append_cleaned(parts.back().text, *text, static_cast<std::size_t>(budget)));
      if (!joins && parts.back().text.empty()) parts.pop_back();
      continue;
    }
    if (!emoji) continue;
    const auto [custom_member, id_member, shortcuts, image] =
        pick<4>(*emoji, {"isCustomEmoji", "emojiId", "shortcuts", "image"});
    const bool custom = as_bool(custom_member).value_or(false);
    const std::string_view emoji_id = as_string(id_member).value_or("");
    // An id with a slash is handled as a custom emoji even when the flag is missing, since it
    // can't be the character itself.
    if (!custom && !emoji_id.empty() && emoji_id.find('/') == std::string_view::npos) {
      append_text(parts, emoji_id);  // a standard emoji is its own character
      budget -= 2;
      continue;
    }
    std::string_view label = "emoji";
    std::optional<std::string_view> shortcut;
    if (is_array(shortcuts)) {
      JsonValue first;
      // get answers an error code that is zero on success, so an empty list leaves the shortcut
      // unset.
      if (!simdjson::dom::array(*shortcuts).at(0).get(first)) shortcut = as_string(first);
    }
    // The first shortcut is preferred, then the accessibility label; the word "emoji" remains when
    // neither is given.
    if (shortcut) label = *shortcut;
    else if (auto l = as_string(at_pointer(*emoji, "/image/accessibility/accessibilityData/label"))) label = *l;

    // With a picture the emoji becomes a part of its own. Without one its label joins the text,
    // and a label that is empty after cleaning adds nothing, though the budget is charged all the
    // same.
    if (auto url = best_thumbnail(image)) {
      parts.push_back(MessagePart::of_emoji(std::move(*url), clean_text(label, 40)));
    } else if (std::string text = clean_text(label, 40); !text.empty()) {
      append_text(parts, text);
    }
    budget -= 2;
  }
  // front() and back() below need at least one part.
  if (parts.empty()) return parts;
  // White space is cut at the two outer ends of the message, not beside an emoji in the middle.
  // The difference of the two sizes is the number of leading bytes to remove.
  if (std::string& t = parts.front().text; parts.front().kind == MessagePart::Kind::text)
    t.erase(0, t.size() - trim_start(t).size());
  if (std::string& t = parts.back().text; parts.back().kind == MessagePart::Kind::text)
    t.resize(trim_end(t).size());
  // A part that was white space alone is empty after the trimming. A message of nothing but blanks
  // thus ends with no parts, which is what makes read_line drop a text line.
  std::erase_if(parts, [](const MessagePart& p) {
    return p.kind == MessagePart::Kind::text && p.text.empty();
  });
  return parts;
}

std::optional<Money> parse_money(std::string_view amount_text) {
  const std::string_view text = trim_white_space(amount_text);
  const std::size_t first = text.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::nullopt;
  // The number reaches from the first digit to the last with everything between, so "$1,234.50"
  // gives "1,234.50" and the rest belongs to the currency.
  const std::size_t last = text.find_last_of("0123456789");
  const std::string_view digits = text.substr(first, last - first + 1);

  // A last separator that is a comma with one or two digits after it, and no point after it, is
  // a decimal comma ("5,00 €", "1.234,56 €"); other commas group thousands ("₩1,500").
  std::string number;
  const std::size_t sep = digits.find_last_of(".,");
  // In "1.234,56" the last separator is the comma at index 5 with two digits behind it: the point
  // is left out, the comma becomes a point, and the result is "1234.56". In "1,500" three digits
  // follow, so the comma is dropped and 1500 remains.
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
  // The whole text has to be used up. "1.234.567" stops at its second point and "1 234" at its
  // space, and both give no amount rather than a wrong part of one.
  if (ec != std::errc() || p != number.data() + number.size()) return std::nullopt;

  // The currency may stand on either side, so what lies before and behind the digits is joined and
  // trimmed: "5,00 €" leaves "€" and "US$5" leaves "US$".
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
  // Three capital letters, as in "CHF 10", are taken as a currency code already and skip the
  // table. A symbol the table lacks is kept as it was written.
  const bool three_letters = symbol.size() == 3 && std::all_of(symbol.begin(), symbol.end(), [](char ch) {
                               return ch >= 'A' && ch <= 'Z';
                             });
  // The size is in UTF-8 bytes: "JP¥" takes 4, the longest in the table. A longer entry would not
  // be found unless this limit grew with it.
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
  // Takes the low 24 bits, four at a time from the top, and ignores the higher ones: 4280150454,
  // which is ff1de9b6 in hexadecimal, gives "#1de9b6". There are six digits even for small values,
  // so 255 gives "#0000ff".
  for (int shift = 20; shift >= 0; shift -= 4) out.push_back(kHex[(*n >> shift) & 0xF]);
  return out;
}

}  // namespace hx::live
