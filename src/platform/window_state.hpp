// The window-state file (".window-state.json" in the data folder): per window label, the size,
// the position and whether the window was maximised. The format is this program's own:
//   {"version":1,"windows":{"main":{"width":1360,"height":840,"x":80,"y":40,"maximized":false}}}
// A missing, unreadable or invalid file reads as empty; entries that don't make sense are dropped.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "lib/outcome.hpp"

namespace hx {

struct WindowGeometry {
  int width = 0, height = 0;  // logical pixels, the window's content
  std::optional<int> x, y;    // the frame's top-left corner, when the window had been placed
  bool maximized = false;
};

using WindowStates = std::map<std::string, WindowGeometry>;

WindowStates parse_window_states(std::string_view text);
std::string window_states_text(const WindowStates& states);

WindowStates load_window_states(const std::filesystem::path& file);
// Writes the whole file (lib/files.hpp's write_file, mode 0600); the error is
// "<path>: <system's description>".
Outcome<Unit, std::string> save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace hx
