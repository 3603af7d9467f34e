#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/config.hpp"

namespace {

// The grants of each window pattern: how many entries and how many distinct commands. A dropped,
// doubled or misspelt entry changes one of these.
TEST(Capabilities, GrantsByWindow) {
  hx::AppConfig c = hx::generated_context();
  std::map<std::string, size_t> entries;
  std::map<std::string, std::set<std::string>> distinct;
  std::set<std::string> keys;
  for (const auto& e : c.access) {
    ++entries[e.window_pattern];
    distinct[e.window_pattern].insert(e.command);
    keys.insert(e.command);
    // The shell's facilities, and the app's answers to a plugin's calls, which the main window alone sends.
    const bool answer = e.command == "plugin_call_done" || e.command == "plugin_ai_done";
    EXPECT_TRUE(answer ? e.window_pattern == "main"
                       : e.command.starts_with("plugin:") && e.command.find('|') != std::string::npos)
        << e.command;
    EXPECT_EQ(e.scope.has_value(), e.command == "plugin:opener|open_url") << e.command;
  }
  const std::map<std::string, std::pair<size_t, size_t>> want = {
      {"splash", {4, 4}}, {"chat-popout", {9, 9}}, {"plugin-studio", {9, 9}}, {"plugin__*", {12, 12}}, {"main", {101, 100}},
  };
  for (const auto& [window, counts] : want) {
    EXPECT_EQ(entries[window], counts.first) << window;
    EXPECT_EQ(distinct[window].size(), counts.second) << window;
  }
  EXPECT_EQ(entries.size(), want.size());
  EXPECT_EQ(keys.size(), 101u);
  EXPECT_EQ(c.access.size(), 135u);
}

// What the shell's own facilities allow each window, window by window.
TEST(Capabilities, TheShellsFacilitiesPerWindow) {
  hx::AppConfig c = hx::generated_context();
  const char* windows[] = {"main", "splash", "chat-popout", "plugin-studio", "plugin__a__b", "plugin_a", "other"};
  struct Row {
    const char* command;
    std::string allowed;  // one letter per window above: y or n
  } rows[] = {
      {"plugin:event|listen", "yyyyynn"},
      {"plugin:event|unlisten", "yyyyynn"},
      {"plugin:event|emit", "yyyyynn"},
      {"plugin:event|emit_to", "yyyyynn"},
      {"plugin:window|close", "ynyyynn"},
      {"plugin:window|minimize", "ynyyynn"},
      {"plugin:window|start_dragging", "ynyyynn"},
      {"plugin:window|toggle_maximize", "ynnyynn"},
      {"plugin:window|is_maximized", "ynnyynn"},
      {"plugin:window|set_always_on_top", "nnynynn"},
      {"plugin:window|is_always_on_top", "ynynynn"},
      {"plugin:window|set_size", "nnnnnnn"},
      {"plugin:window|set_content_protected", "nnnnnnn"},
      {"plugin:window|create", "nnnnnnn"},
      {"plugin:opener|open_url", "ynnnynn"},
      {"plugin:opener|open_path", "nnnnnnn"},
      {"plugin:opener|reveal_item_in_dir", "nnnnnnn"},
      {"plugin:process|restart", "ynnnnnn"},
      {"plugin:process|exit", "nnnnnnn"},
      {"plugin:updater|check", "nnnnnnn"},
      {"plugin:deep-link|get_current", "nnnnnnn"},
      {"plugin:app|app_hide", "nnnnnnn"},
  };
  for (const auto& r : rows)
    for (size_t i = 0; i < std::size(windows); ++i)
      EXPECT_EQ(c.allows(r.command, windows[i]), r.allowed[i] == 'y') << r.command << " from " << windows[i];
}

}  // namespace
