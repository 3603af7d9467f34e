// 2,000 chats.decorate calls in one handler, from the Lua loop to the "decor" surface holding all
// 2,000 viewers in the interface registry (the map is published once the handler's turn ends,
// one "plugin://ui" of the whole map, as the pages get it). Each iteration decorates the same
// viewers anew with another badge, so every turn publishes. Milliseconds of real time per turn.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "lib/clock.hpp"
#include "plugin_host.hpp"
#include "plugin_eval.hpp"
#include "plugins/channel.hpp"

namespace {

constexpr int kViewers = 2000;

using hx::bench::evaluate;

void BM_DecorateTwoThousandViewersInOneHandler(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() / ("hx-decor-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "plugins");
  std::filesystem::create_directories(root / "data");
  {
    hx::test::PluginHost host(root / "plugins", root / "data", std::make_shared<hx::SystemClock>());
    host.write_plugin("decor-bench", "", "1.0.0", R"(,"permissions":["ui.app"])");
    auto p = host.start("decor-bench", {"ui.app"});
    if (!p || !host.wait_loaded(*p)) {
      state.SkipWithError("the plugin didn't start");
    } else {
      int turn = 0;
      for (auto _ : state) {
        const std::string badge = "b" + std::to_string(++turn);
        const std::string loop = "for i = 1, " + std::to_string(kViewers) +
                                 " do chats.decorate('UCviewer' .. string.format('%016d', i), {badge = '" + badge +
                                 "', color = '#00ff00', title = 'a regular since 2024'}) end";
        if (!evaluate(*p, loop)) state.SkipWithError("the loop failed");
        // Until the registry holds the turn's map.
        for (;;) {
          auto s = host.ui().get_ui_surface("decor-bench", "decor");
          if (s && s->tree["users"].size() == kViewers && s->tree["users"].begin()->at("badge") == badge) break;
          std::this_thread::yield();
        }
      }
      state.SetItemsProcessed(state.iterations() * kViewers);
    }
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_DecorateTwoThousandViewersInOneHandler)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
