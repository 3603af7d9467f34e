/*
 * Keeps the newest JSON text for each token and for the live values, and turns changes into
 * messages for the connections. publish, set_live and fx go the same way: write the payload as
 * text, check its size, read it back, then store it (fx stores nothing) and send. states_mu_ and
 * live_mu_ guard separate data and are never held together, and neither is held during a send.
 * Frames and the welcome message are built by joining stored text into fixed JSON, so text that
 * didn't parse would spoil the whole frame.
 */
#include "overlay/hub.hpp"

#include <algorithm>

#include "overlay/hub_channel.hpp"

namespace hx::overlay {

namespace {

constexpr std::string_view kNotAnOverlayAddress = "That isn't an overlay address the app made.";
constexpr std::string_view kOverlayTooBig = "That overlay is too big to show.";
constexpr std::string_view kOverlayNotJson = "That overlay's state isn't valid JSON.";
constexpr std::string_view kLiveTooBig = "That live update is too big.";
constexpr std::string_view kLiveNotJson = "That live update isn't valid JSON.";
constexpr std::string_view kFxTooBig = "That effect is too big.";
constexpr std::string_view kFxNotJson = "That effect isn't valid JSON.";

std::string too_many_overlays() {
  return "You can run " + std::to_string(kMaxOverlays) + " overlays at once. Stop one to run another.";
}

// Reads a text back as JSON without building it, only to know that it parses within the nesting
// limit: what the hub stores is later sent without another look.
struct ReadBack {
  // Containers open right now, not the total: "[[],[]]" reaches 2. A start event that returns
  // false ends the parse, so nesting of exactly kMaxJsonDepth still passes.
  int depth = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool key(Json::string_t&) { return true; }
  bool start_object(std::size_t) { return ++depth <= kMaxJsonDepth; }
  bool start_array(std::size_t) { return ++depth <= kMaxJsonDepth; }
  bool end_object() { return --depth, true; }
  bool end_array() { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

bool reads_back(const std::string& text) {
  ReadBack sax;
  return Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
}

// The payload as the hub keeps it: compact, keys in ascending order. Nothing for a value that
// can't be written (text that is not UTF-8).
std::optional<std::string> serialise(const Json& payload) {
  auto text = to_sorted_compact(payload);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

bool is_overlay_token(std::string_view token) {
  if (token.size() < 22 || token.size() > 64) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

OverlayHub::OverlayHub() : channel_(std::make_shared<HubChannel>(kHubChannelCapacity)) {}

// Receivers share ownership of the channel and can outlive the hub, so they have to be told that
// it is closed.
OverlayHub::~OverlayHub() { channel_->close(); }

Outcome<Unit, std::string> OverlayHub::publish(std::string_view token, const Json& payload) {
  auto text = serialise(payload);
  if (!is_overlay_token(token)) return fail(std::string(kNotAnOverlayAddress));
  // Size goes first, so an oversized text isn't parsed; a payload that couldn't be written falls
  // through to the JSON refusal.
  if (text && text->size() > kMaxStateBytes) return fail(std::string(kOverlayTooBig));
  if (!text || !reads_back(*text)) return fail(std::string(kOverlayNotJson));
  {
    std::lock_guard lock(states_mu_);
    auto it = states_.find(token);
    if (it == states_.end()) {
      // The limit concerns only new tokens: with 64 running, an update to one of them still goes
      // through and a 65th is refused.
      if (states_.size() >= kMaxOverlays) return fail(too_many_overlays());
      states_.emplace(std::string(token), *text);
    } else {
      it->second = *text;
    }
  }
  // Sent with the lock released: a send can run kicks at once on this thread, and one that called
  // state_json would lock states_mu_ a second time. The store comes first, so a connection woken
  // by the message doesn't read the older state.
  channel_->send(std::make_shared<const HubMessage>(
      HubMessage{HubMessage::Kind::State, std::string(token), {}, std::move(*text)}));
  return Unit{};
}

void OverlayHub::unpublish(std::string_view token) {
  bool removed = false;
  {
    std::lock_guard lock(states_mu_);
    if (auto it = states_.find(token); it != states_.end()) {
      states_.erase(it);
      removed = true;
    }
  }
  if (removed) channel_->send(std::make_shared<const HubMessage>(HubMessage{HubMessage::Kind::Gone, std::string(token), {}, {}}));
}

void OverlayHub::clear() {
  // Swapping empties the map in one step under the lock, and the messages then go out from the
  // local map without it. At most 64 of them fit an empty queue of 256 with room to spare.
  std::map<std::string, std::string, std::less<>> taken;
  {
    std::lock_guard lock(states_mu_);
    taken.swap(states_);
  }
  for (const auto& [token, _] : taken)
    channel_->send(std::make_shared<const HubMessage>(HubMessage{HubMessage::Kind::Gone, token, {}, {}}));
  std::lock_guard lock(live_mu_);
  // No message announces this; the live values show as null only in welcome messages made
  // afterwards, until the next set_live.
  live_.reset();
}

Outcome<Unit, std::string> OverlayHub::set_live(const Json& payload) {
  auto text = serialise(payload);
  if (text && text->size() > kMaxLiveBytes) return fail(std::string(kLiveTooBig));
  if (!text || !reads_back(*text)) return fail(std::string(kLiveNotJson));
  {
    std::lock_guard lock(live_mu_);
    live_ = *text;
  }
  channel_->send(std::make_shared<const HubMessage>(HubMessage{HubMessage::Kind::Live, {}, {}, std::move(*text)}));
  return Unit{};
}

Outcome<std::size_t, std::string> OverlayHub::fx(std::vector<std::string> tokens, const Json& payload) {
  auto text = serialise(payload);
  // The cut comes before the filter: of 70 tokens the last 6 are dropped even if some of the first
  // 64 aren't published.
  if (tokens.size() > kMaxFxTokens) tokens.resize(kMaxFxTokens);
  if (text && text->size() > kMaxFxBytes) return fail(std::string(kFxTooBig));
  if (!text || !reads_back(*text)) return fail(std::string(kFxNotJson));
  {
    std::lock_guard lock(states_mu_);
    // Tokens need no check of their form, as the map holds only ones that publish accepted.
    std::erase_if(tokens, [this](const std::string& t) { return states_.find(t) == states_.end(); });
  }
  const std::size_t count = tokens.size();
  if (count == 0) return count;
  channel_->send(std::make_shared<const HubMessage>(HubMessage{HubMessage::Kind::Fx, {}, std::move(tokens), std::move(*text)}));
  return count;
}

bool OverlayHub::has_token(std::string_view token) const {
  std::lock_guard lock(states_mu_);
  return states_.find(token) != states_.end();
}

std::optional<std::string> OverlayHub::state_json(std::string_view token) const {
  std::lock_guard lock(states_mu_);
  auto it = states_.find(token);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> OverlayHub::live_json() const {
  std::lock_guard lock(live_mu_);
  return live_;
}

std::string overlay_welcome_message(const std::optional<std::string>& state, const std::optional<std::string>& live) {
  std::string out = R"({"type":"state","state":)";
  out += state ? *state : "null";
  out += R"(,"live":)";
  out += live ? *live : "null";
  out += '}';
  return out;
}

// The text piece points into `m`, so the message has to stay alive until the frame is written.
// State and Gone match one token, Fx matches its list, and Live goes to every connection.
std::optional<FramePieces> overlay_frame_pieces(const HubMessage& m, std::string_view token) {
  switch (m.kind) {
    case HubMessage::Kind::State:
      if (m.token != token) return std::nullopt;
      return FramePieces{R"({"type":"state","state":)", m.text, "}"};
    case HubMessage::Kind::Live:
      return FramePieces{R"({"type":"live","live":)", m.text, "}"};
    case HubMessage::Kind::Fx:
      if (std::find(m.tokens.begin(), m.tokens.end(), token) == m.tokens.end()) return std::nullopt;
      return FramePieces{R"({"type":"fx","fx":)", m.text, "}"};
    case HubMessage::Kind::Gone:
      if (m.token != token) return std::nullopt;
      return FramePieces{kGoneFrame, {}, {}};
  }
  return std::nullopt;
}

std::optional<std::string> overlay_frame(const HubMessage& m, std::string_view token) {
  auto pieces = overlay_frame_pieces(m, token);
  if (!pieces) return std::nullopt;
  std::string out;
  out.reserve(pieces->before.size() + pieces->text.size() + pieces->after.size());
  out.append(pieces->before).append(pieces->text).append(pieces->after);
  return out;
}

}  // namespace hx::overlay
