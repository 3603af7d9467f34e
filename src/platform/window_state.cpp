/*
 * Converts window sizes, positions and maximized flags to and from JSON text, and loads or saves
 * that text as a file. Parsing is lenient: text that isn't a JSON object gives no states, an entry
 * without a valid size is dropped alone, and a bad position costs just the position. Loading
 * therefore reports no error, while saving passes on the text of a failed write.
 */
#include "platform/window_state.hpp"

#include <fstream>
#include <sstream>

#include "lib/files.hpp"
#include "lib/json.hpp"

namespace hx {

namespace {

// Sizes beyond this are not from a real screen; such an entry is dropped rather than restored.
constexpr int64_t kLargest = 100000;

// A value such as 800.0 or "800" isn't an integer to the JSON library and gives nullopt. The range
// is checked before the cast, so narrowing to int loses nothing.
std::optional<int> whole(const Json& obj, const char* key, int64_t lo, int64_t hi) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  int64_t v = it->get<int64_t>();
  if (v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}


}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates out;
  auto parsed = parse_strict(text);
  if (!parsed || !parsed->is_object()) return out;
  const Json& root = *parsed;
  auto windows = root.find("windows");
  if (windows == root.end() || !windows->is_object()) return out;
  for (const auto& [label, entry] : windows->items()) {
    if (!entry.is_object()) continue;
    auto w = whole(entry, "width", 1, kLargest), h = whole(entry, "height", 1, kLargest);
    if (!w || !h) continue;
    WindowGeometry g;
    g.width = *w;
    g.height = *h;
    // Negative positions are valid, as with a screen left of the main one. Both coordinates are
    // needed; one alone is discarded.
    auto x = whole(entry, "x", -kLargest, kLargest), y = whole(entry, "y", -kLargest, kLargest);
    if (x && y) {
      g.x = x;
      g.y = y;
    }
    auto m = entry.find("maximized");
    // The type is tested before get<bool>, which throws on another type; a missing or odd value
    // means false.
    g.maximized = m != entry.end() && m->is_boolean() && m->get<bool>();
    out.emplace(label, g);
  }
  return out;
}

std::string window_states_text(const WindowStates& states) {
  Json windows = Json::object();
  for (const auto& [label, g] : states) {
    Json e = Json::object();
    e["width"] = g.width;
    e["height"] = g.height;
    if (g.x && g.y) {
      e["x"] = *g.x;
      e["y"] = *g.y;
    }
    e["maximized"] = g.maximized;
    windows[label] = std::move(e);
  }
  Json root = Json::object();
  root["version"] = 1;
  root["windows"] = std::move(windows);
  // With `replace`, invalid UTF-8 in a label is written as the replacement character; the default
  // handler would throw.
  return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

WindowStates load_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_window_states(text.str());
}

Outcome<Unit, std::string> save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  if (auto written = write_file(file, window_states_text(states)); !written) return fail(written.error().text());
  return Unit{};
}

}  // namespace hx
