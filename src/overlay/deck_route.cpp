/*
 * Handles the Stream Deck's WebSocket: it decides whether an upgrade may go ahead, builds the
 * greeting and answers the deck's text messages. Admission takes a slot on the shared bridge and
 * hands the connection over as a takeover. Once connected, a press is counted against the caller's
 * window, looked up on the bridge and passed to it, while a ping touches neither.
 */
#include "overlay/deck_route.hpp"

#include "devices/deck.hpp"
#include "overlay/server_shared.hpp"

namespace hx::overlay {

namespace {

constexpr std::string_view kTooManyPresses = "Too many presses: wait a moment.";
constexpr std::string_view kButtonGone = "That button isn't there any more.";

// A value that can't be serialised becomes an empty string, so callers have no error to handle.
std::string compact(const Json& v) {
  auto text = to_sorted_compact(v);
  return text ? std::move(*text) : std::string();
}

// The lack of an error is what makes "ok" true, so the two fields can't disagree.
std::string pressed(const std::string& id, std::optional<std::string_view> error) {
  Json out = Json::object();
  out["id"] = id;
  out["ok"] = !error;
  out["type"] = "pressed";
  if (error) out["error"] = std::string(*error);
  return compact(out);
}

}  // namespace

std::string deck_hello_message(const devices::DeckBridge& bridge) {
  Json out = Json::object();
  out["app"] = "Halvetrix";
  out["type"] = "hello";
  out["version"] = bridge.version();
  return compact(out);
}

std::optional<std::string> deck_reply(std::string_view text, devices::PressWindow& window, devices::DeckBridge& bridge,
                                      std::chrono::steady_clock::time_point now) {
  if (text.size() > kMaxDeckMessageBytes) return std::nullopt;
  // The last argument turns exceptions off: malformed text gives a discarded value, which is
  // tested next.
  const Json message = Json::parse(text.begin(), text.end(), nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return std::nullopt;
  if (*type == "ping") return std::string(kPongMessage);
  if (*type != "press") return std::nullopt;
  const auto id = message.find("id");
  if (id == message.end() || !id->is_string()) return std::nullopt;
  const std::string& pressed_id = id->get_ref<const std::string&>();
  // Old presses must go before the count, or a full window would never open again.
  devices::prune_press_window(window, now);
  if (window.size() >= kMaxPressesPerWindow) return pressed(pressed_id, kTooManyPresses);
  // Counted before the lookup, so presses of a button that is gone use up the allowance too: after
  // 20 of them in the window the next gets the "too many" answer.
  window.push_back(now);
  if (!bridge.has_button(pressed_id)) return pressed(pressed_id, kButtonGone);
  bridge.press(pressed_id);
  return pressed(pressed_id, std::nullopt);
}

bool deck_origin_allowed(std::optional<std::string_view> origin) {
  if (!origin) return true;
  std::string_view o = *origin;
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!o.empty() && space(o.front())) o.remove_prefix(1);
  while (!o.empty() && space(o.back())) o.remove_suffix(1);
  const std::string lower = http::ascii_lower(o);
  return lower.starts_with("file://");
}

std::variant<Response, WebSocketTakeover> admit_deck_ws(const http::RequestHead& request, bool head,
                                                       const OverlayServerShared& shared) {
  if (!asks_for_websocket(request, head)) return websocket_address();
  if (!shared.deck) return plain_response(404, "Not found");
  if (!deck_origin_allowed(http::find_header(request.headers, "origin"))) return plain_response(403, "Forbidden");
  // Taken last because a slot has to be given back: no check after this point can refuse and leave
  // one held.
  if (!shared.deck->take_slot()) return plain_response(503, "Too many Stream Decks");
  devices::notify_deck_changed(*shared.deck);
  return WebSocketTakeover{WebSocketTakeover::Route::Deck, {}};
}

}  // namespace hx::overlay
