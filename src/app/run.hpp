// The application's entry: prepare_process() readies the process (standard streams, SIGPIPE,
// thread name, the allocator's keeping of freed memory, locale), run() does start-up in its
// fixed order and runs the shell's event loop.
// Test builds pass RunHooks; the shipped program passes none.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/graphics_flag.hpp"

namespace hx {

class App;
class Commands;
class GtkShell;
class Opener;
struct AssetTable;
struct Call;

struct RunHooks {
  // A second command table and the bodies of its commands.
  std::string_view extra_command_table;
  std::function<void(Commands&)> bind_commands;
  // A second asset table (test pages).
  const AssetTable* extra_assets = nullptr;
  // Replaces the system's opener.
  std::function<std::unique_ptr<Opener>()> make_opener;
  // A second scheme serving the same pages at another origin ("hxtest").
  std::string extra_scheme;
  // Scripts added at document start to the application's pages.
  std::vector<std::string> page_scripts;
  // Sees every call that passed the channel's checks as it goes to the dispatcher (in the
  // order the calls arrived, once its body is read).
  std::function<void(const Call&)> observe_calls;
  // Told of every second launch, besides the application's own handler.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
  // Replaces the main window's page (a page that never reports ready).
  std::string main_url;
  // Setup leaves the boot sequence to the test, which starts it with start_boot; the splash
  // stays up until then.
  bool hold_boot = false;
  // Runs on the main thread right after setup (a test control channel).
  std::function<void(GtkShell&, App&)> on_started;
  // Runs before setup, so that what setup builds sees it (a test's HTTP seam).
  std::function<void(App&)> prepare_app;
};

void prepare_process();
void run(const RunHooks& hooks = {});

}  // namespace hx
