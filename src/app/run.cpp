#include "app/run.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/app.hpp"
#include "app/cache_marker.hpp"
#include "app/config.hpp"
#include "app/window_events.hpp"
#include "boot/setup.hpp"
#include "dispatch/dispatch.hpp"
#include "hotkeys/hotkeys.hpp"
#include "lib/assets.hpp"
#include "lib/clock.hpp"
#include "lib/diag.hpp"
#include "lib/heap.hpp"
#include "lib/paths.hpp"
#include "lib/runtime.hpp"
#include "live/commands.hpp"
#include "platform/gtk_shell.hpp"
#include "plugins/scaffold.hpp"
#include "remote/remote.hpp"
#include "state/app_state.hpp"

namespace hx {

namespace {

constexpr size_t kConfigStackBytes = 8 * 1024 * 1024;

struct ConfigJob {
  std::optional<AppConfig> config;
  std::string failure;
};

void* build_config_on_thread(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  name_thread("config");
  try {
    job->config = generated_context();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// The compiled configuration, built on a thread of its own with an 8 MiB stack; nothing else
// runs meanwhile.
AppConfig build_configuration() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigStackBytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_config_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.config) {
    diag("building the compiled application configuration failed: " + job.failure);
    std::_Exit(101);
  }
  return std::move(*job.config);
}

// The process's arguments as it was started, the program first.
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (out.empty()) out.push_back("halvetrix");
  return out;
}

}  // namespace

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the closed stream's own.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) std::abort();
    if (opened != fd) {
      if (::dup2(opened, fd) < 0) std::abort();
      ::close(opened);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  // The main thread's name is the process's name in ps and top.
  name_thread("halvetrix");
  keep_freed_heap();
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

void run(const RunHooks& hooks) {
  // 1. The compiled configuration.
  AppConfig config = build_configuration();
  if (!hooks.main_url.empty())
    for (auto& w : config.windows)
      if (w.label == "main") w.url = hooks.main_url;

  // 2. The folders; with no home at all there are none.
  Folders folders{app_data_dir(), app_cache_dir()};

  // 3. The graphics flag.
  set_graphics_flag(true);

  // 4. The clear-cache marker.
  if (folders.data && folders.cache) clear_cache_if_asked(*folders.data, *folders.cache);

  if (hooks.extra_assets) add_asset_table(hooks.extra_assets);
  Runtime runtime;
  GtkShell shell(config, process_arguments(), folders);
  App app(config, runtime, shell, SystemClock::shared(), folders);
  if (hooks.prepare_app) hooks.prepare_app(app);

  // 5. The facilities, in this order.
  //    Single instance: a second launch brings the main window forward. The shell calls this on
  //    the main thread; focus_main_window runs on the runtime and its window requests come back.
  shell.add_single_instance([&hooks, &app](std::vector<std::string> args, std::string cwd) {
    if (hooks.on_second_instance) hooks.on_second_instance(args, cwd);
    asio::post(app.runtime().executor(), [&app] { focus_main_window(app); });
  });
  //    Deep links of the configured scheme.
  shell.add_deep_links(config.deep_link_scheme());
  //    URL opening.
  shell.add_opener(hooks.make_opener ? hooks.make_opener() : nullptr);
  //    Process control.
  shell.add_process_control();
  //    Updates: built by the updates issue.
  //    Global shortcuts: built by the hot-keys issue.
  if (!hooks.extra_scheme.empty()) shell.add_test_scheme(hooks.extra_scheme);
  for (const auto& s : hooks.page_scripts) shell.add_test_script(s);
  if (hooks.observe_calls) shell.observe_calls(hooks.observe_calls);

  // 6. The early states; the shell's facilities that pages call live as long as the loop.
  app.states().manage(std::make_shared<Hotkeys>());
  app.states().manage(Remote::make_initial());
  app.states().manage(std::shared_ptr<platform::ShellFacilities>(&shell, [](platform::ShellFacilities*) {}));

  // 7. The window-state facility; the splash is never remembered.
  if (folders.data) shell.add_window_state(*folders.data / ".window-state.json", {"splash"});

  // 8. The hooks: invoke_handler, on_window_event, setup.
  Commands commands;
  commands.load_table(shipped_command_table());
  register_all_commands(commands);
  if (!hooks.extra_command_table.empty()) commands.load_table(hooks.extra_command_table);
  if (hooks.bind_commands) hooks.bind_commands(commands);
  shell.set_invoke_handler(
      [&app, &commands](Call call, Reply reply) { return commands.invoke(app, std::move(call), std::move(reply)); });
  // on_window_event: only a window's end is acted on.
  shell.set_window_event_handler([&app](const std::string& label, WindowEvent event) {
    if (event == WindowEvent::Destroyed) on_window_destroyed(app, label);
  });
  shell.set_setup([&app, &shell, &hooks] {
    setup(app, SetupOptions{.start_boot = !hooks.hold_boot, .editor_files = plugins::startup_editor_files()});
    // The window-state file's own delay is one of the saves that the main window's end flushes.
    app.state<AppState>().pending_saves.add("the window state", [&shell](auto) { shell.save_window_state(); });
    if (hooks.on_started) hooks.on_started(shell, app);
  });

  // 9. Build; a second launch hands over here and ends.
  auto built = shell.build();
  if (!built) fatal("Halvetrix could not start: " + built.error());
  if (*built == GtkShell::Built::HandedOver) {
    runtime.stop();
    return;
  }

  // 10. The event loop, until no window is left.
  shell.run_loop();
  // The live sessions first: their transfers end with them, so the runtime waits on no peer.
  if (auto hub = app.states().try_state<live::LiveHub>()) live::live_end_sessions(*hub);
  runtime.stop();
}

}  // namespace hx
