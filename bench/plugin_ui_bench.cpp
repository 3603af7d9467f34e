// One drawing of a plugin interface to its "plugin://ui" text: a tree of 2,000 elements (about
// 100 KB of JSON, 499 text buttons with a callback each) converted from Lua, its callbacks bound,
// stored in the registry and its event written once as compact JSON text and handed to five open
// windows, as the shell does: the payload written straight into one script, a copy of that for
// each web view.
#include <benchmark/benchmark.h>

#include <lua5.4/lua.hpp>

#include <array>
#include <string>

#include "lib/clock.hpp"
#include "lib/json_write.hpp"
#include "lib/heap.hpp"
#include "plugins/engine.hpp"
#include "plugins/ui.hpp"

namespace {

constexpr int kWindows = 5;

// Writes each event's payload once, as the shell does for all its windows, and gives every open
// window its own copy of the one script.
class TextPlatform final : public hx::plugins::Platform {
 public:
  size_t bytes = 0;
  std::array<std::string, kWindows> windows;
  std::shared_ptr<hx::points::PointsStore> points_store() override { return nullptr; }
  std::shared_ptr<hx::points::ViewerBook> viewers_store() override { return nullptr; }
  void emit(std::string_view event, const hx::Json& payload) override {
    std::string script = "window.__HX__&&window.__HX__.dispatch&&window.__HX__.dispatch(";
    hx::append_json_string(script, event);
    script.push_back(',');
    const size_t start = script.size();
    hx::append_compact(script, payload);
    bytes += script.size() - start;
    script.push_back(')');
    for (auto& window : windows) window.assign(script);
  }
  hx::Outcome<bool, std::string> open_window(std::string_view, std::string_view,
                                             const hx::plugins::PluginWindowSpec&) override {
    return true;
  }
  void window_action(std::string_view, std::string_view, const hx::plugins::WindowAction&) override {}
  void http_request(hx::plugins::PluginHttpCall, hx::plugins::HttpResponder) override {}
  hx::Outcome<hx::Unit, std::string> open_url(std::string_view) override { return hx::Unit{}; }
  hx::plugins::PluginJson app_info() const override { return nullptr; }
  std::filesystem::path plugin_data_dir() const override { return {}; }
  hx::plugins::PluginJson obs_state() const override { return nullptr; }
  void obs_command(hx::plugins::ObsCommand, hx::plugins::ObsCommandResponder) override {}
  hx::plugins::PluginJson data(std::string_view) const override { return nullptr; }
  void obs_request(std::string_view, std::optional<hx::plugins::PluginJson>, hx::plugins::Responder) override {}
  hx::plugins::PluginJson obs_levels() override { return nullptr; }
  void device_request(std::string_view, std::string_view, hx::plugins::PluginJson, hx::plugins::Responder) override {}
  std::optional<std::string> secret_get(std::string_view) override { return std::nullopt; }
  hx::Outcome<hx::Unit, std::string> secret_set(std::string_view, std::optional<std::string_view>) override {
    return hx::Unit{};
  }
  std::optional<std::string> overlay_base_url() override { return std::nullopt; }
  void keep_awake(std::string_view, bool) override {}
  void release_plugin_devices(std::string_view) override {}
  std::vector<hx::live::LiveState> live_snapshot() const override { return {}; }
  std::vector<hx::live::ChatMessage> recent_chat(std::size_t, const std::optional<std::string>&) const override {
    return {};
  }
};

constexpr const char* kTree = R"(
  local rows = {}
  for i = 1, 499 do
    rows[i] = {type = "button", label = "Row " .. i .. " " .. string.rep("label text ", 13),
               on_click = function() end}
  end
  return {type = "column", table.unpack(rows)}
)";

void BM_DrawTwoThousandElements(benchmark::State& state) {
  auto platform = std::make_shared<TextPlatform>();
  auto clock = std::make_shared<hx::SystemClock>();
  hx::plugins::Manifest manifest;
  manifest.id = "bench";
  auto shared = std::make_shared<hx::plugins::PluginShared>("bench", platform, clock);
  hx::plugins::PluginContext ctx{nullptr, manifest, {}, platform, shared, {}, {}, hx::plugins::Watchdog(clock)};
  ctx.ui = std::make_shared<hx::plugins::UiRegistry>(platform);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, kTree) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    auto drawn = hx::plugins::bind_ui_callbacks(L, ctx, "panel:bench", -1, hx::Json{{"title", "Bench"}});
    if (!drawn) state.SkipWithError(drawn.error().c_str());
  }
  state.counters["event_bytes"] = static_cast<double>(platform->bytes) / static_cast<double>(state.iterations() * 1);
  for (auto& [key, callbacks] : ctx.state.ui_callbacks)
    for (auto& [name, ref] : callbacks) luaL_unref(L, LUA_REGISTRYINDEX, ref);
  lua_close(L);
}
BENCHMARK(BM_DrawTwoThousandElements)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// The allocator set as the program sets it at start.
int main(int argc, char** argv) {
  hx::keep_freed_heap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
