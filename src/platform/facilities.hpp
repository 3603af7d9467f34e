// The shell's facilities that pages call as commands (their rows are src/platform/commands.json):
// the calling window's own controls and its event listens, and which facilities the shell was
// given at start-up. The GTK shell offers them for its windows; the command harness records them.
// Registered as a state by whoever builds the shell; every method may be called from any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"

namespace hx::platform {

class ShellFacilities {
 public:
  static constexpr std::string_view kTypeName = "hx::platform::ShellFacilities";
  virtual ~ShellFacilities() = default;

  // Whether the shell was given the facility ("opener", "process"); a command row that needs
  // one the shell lacks is absent.
  virtual bool has_facility(std::string_view name) = 0;

  // The window facility, by the window's label. Each answers false (or nothing) when the window
  // is gone.
  virtual bool minimize(std::string_view label) = 0;
  virtual bool toggle_maximize(std::string_view label) = 0;
  virtual std::optional<bool> is_maximized(std::string_view label) = 0;
  virtual bool set_always_on_top(std::string_view label, bool on) = 0;
  virtual std::optional<bool> is_always_on_top(std::string_view label) = 0;
  // Moves the window with the pointer until its button is let go; the error is a sentence.
  virtual Outcome<Unit, std::string> start_dragging(std::string_view label) = 0;

  // The event facility: a window's pages listen for an event by name (each listen counts once,
  // until an unlisten or until the window loads a page anew).
  virtual bool listen(std::string_view label, std::string_view event) = 0;
  virtual bool unlisten(std::string_view label, std::string_view event) = 0;
};

}  // namespace hx::platform
