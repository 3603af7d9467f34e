// Hotkeys: the state of the global shortcuts, registered before the shell is built. It starts
// with no user or plugin hot keys and an empty map from shortcut id to action.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace hx {

class Hotkeys {
 public:
  static constexpr std::string_view kTypeName = "hx::hotkeys::Hotkeys";

 private:
  std::mutex mu_;
  std::map<std::string, std::string> actions_;  // shortcut id → action
};

}  // namespace hx
