/*
 * Checks that saved window positions survive a round trip through their file and that damaged
 * content is dropped without failing. Text is parsed into a map from window label to geometry and
 * written back as version 1 text. The save test then does the same through a real file in a
 * temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lib/json.hpp"
#include "platform/window_state.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// How much is lost depends on the fault. A non-boolean maximized becomes false, an x without y
// loses the position, a bad size drops that window, and a repeated label or unreadable text leaves
// no windows.
TEST(WindowState, ReadsOnlyEntriesThatMakeSense) {
  struct Case {
    const char* text;
    const char* expected;  // what writing the read states gives back, compacted
  } cases[] = {
      {R"({"version":1,"windows":{"main":{"width":1200,"height":800,"x":10,"y":-20,"maximized":true}}})",
       R"({"version":1,"windows":{"main":{"width":1200,"height":800,"x":10,"y":-20,"maximized":true}}})"},
      {R"({"windows":{"main":{"width":1200,"height":800}}})",
       R"({"version":1,"windows":{"main":{"width":1200,"height":800,"maximized":false}}})"},
      {R"({"windows":{"main":{"width":1200,"height":800,"x":5}}})",
       R"({"version":1,"windows":{"main":{"width":1200,"height":800,"maximized":false}}})"},
      {R"({"windows":{"main":{"width":0,"height":800},"b":{"width":"1","height":2},"c":{"width":1.5,"height":2},"d":[]}})",
       R"({"version":1,"windows":{}})"},
      {R"({"windows":{"main":{"width":1000000,"height":800}}})", R"({"version":1,"windows":{}})"},
      {R"({"windows":{"main":{"width":1,"height":1,"maximized":"yes"}}})",
       R"({"version":1,"windows":{"main":{"width":1,"height":1,"maximized":false}}})"},
      {R"({"windows":{"main":{"width":1,"height":1},"main":{"width":2,"height":2}}})", R"({"version":1,"windows":{}})"},
      {"not json", R"({"version":1,"windows":{}})"},
      {"[]", R"({"version":1,"windows":{}})"},
      {"", R"({"version":1,"windows":{}})"},
  };
  for (const auto& c : cases) {
    auto text = hx::window_states_text(hx::parse_window_states(c.text));
    EXPECT_EQ(hx::Json::parse(text).dump(), c.expected) << c.text;
  }
}

TEST(WindowState, SavesAtomicallyAndPrivately) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("hx-window-state-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / ".window-state.json";
  hx::WindowStates states;
  states["main"] = hx::WindowGeometry{1300, 750, 40, 30, false};
  states["chat-popout"] = hx::WindowGeometry{400, 600, std::nullopt, std::nullopt, true};
  ASSERT_TRUE(hx::save_window_states(file, states));
  // A finished save must leave no temporary file beside the real one.
  EXPECT_FALSE(hx::test::holds_write_temporary(dir));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask leaves the permission bits, and 0600 means read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = hx::load_window_states(file);
  EXPECT_EQ(hx::window_states_text(back), hx::window_states_text(states));
  EXPECT_TRUE(hx::load_window_states(dir / "missing.json").empty());
  // A missing folder isn't created, and the error names the folder rather than the file.
  auto refused = hx::save_window_states(dir / "no-such-folder" / "f.json", states);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (dir / "no-such-folder").string() + ": No such file or directory");
  fs::remove_all(dir);
}

}  // namespace
