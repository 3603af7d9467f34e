// The shell's assembly, build and event loop, and process restart.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "lib/diag.hpp"
#include "lib/runtime.hpp"
#include "platform/deep_links.hpp"
#include "platform/gtk_shell_impl.hpp"
#include "platform/ipc_guard.hpp"

namespace hx {

namespace {

// argv for GLib, pointing into `args` (which must outlive it).
std::vector<char*> c_argv(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::string bus = std::string(runtime) + "/bus";
  return ::access(bus.c_str(), F_OK) == 0;
}

void MainThreadCalls::post(std::function<void()> fn) {
  std::weak_ptr<std::atomic<bool>> open = open_;
  post_main([open, fn = std::move(fn)] {
    auto alive = open.lock();
    if (alive && *alive) fn();
  });
}

void MainThreadCalls::close() {
  std::vector<std::weak_ptr<SlotBase>> waiting;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    *open_ = false;
    waiting.swap(waiting_);
  }
  for (auto& w : waiting)
    if (auto s = w.lock()) s->abandon();
}

GtkShell::GtkShell(const AppConfig& config, std::vector<std::string> args, Folders folders)
    : impl_(std::make_unique<Impl>(*this, config, std::move(args), std::move(folders))) {}

GtkShell::~GtkShell() { impl_->calls->close(); }

void GtkShell::add_single_instance(SecondInstanceHandler h) {
  impl_->single_instance = true;
  impl_->on_second_instance = std::move(h);
}
void GtkShell::add_deep_links(std::string scheme) { impl_->deep_link_scheme = std::move(scheme); }
void GtkShell::add_opener(std::unique_ptr<Opener> opener) {
  if (opener) impl_->opener = std::move(opener);
  impl_->opener_added = true;
}
void GtkShell::add_process_control() { impl_->process_control = true; }
void GtkShell::add_window_state(std::filesystem::path file, std::vector<std::string> deny) {
  impl_->window_state_file = std::move(file);
  impl_->window_state_deny = std::move(deny);
}
void GtkShell::set_invoke_handler(InvokeHandler h) { impl_->invoke = std::move(h); }
void GtkShell::set_window_event_handler(WindowEventHandler h) { impl_->on_window_event = std::move(h); }
void GtkShell::set_setup(SetupHandler s) { impl_->setup = std::move(s); }
void GtkShell::add_test_scheme(std::string scheme) { impl_->test_scheme = std::move(scheme); }
void GtkShell::add_test_script(std::string source) { impl_->test_scripts.push_back(std::move(source)); }
void GtkShell::observe_calls(CallObserver o) { impl_->observe = std::move(o); }

Outcome<GtkShell::Built, std::string> GtkShell::build() {
  // Without a display nothing can be shown; GTK would otherwise end the process on its own.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open display ") + (display && *display ? display : "(DISPLAY is not set)"));
  }
  // GTK took every locale category from the environment. Numbers written for machines (JSON,
  // CSS, Lua's conversions, printf) must not follow the user's decimal comma, and libcurl needs
  // UTF-8 character handling: both go back for the whole process.
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_CTYPE, "C.UTF-8");
  int flags = G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN;
  // No session bus: no guard against a second instance, but a working application.
  if (!impl_->single_instance || !session_bus_known()) flags |= G_APPLICATION_NON_UNIQUE;
  impl_->app = GRef<GtkApplication>::adopt(
      gtk_application_new(impl_->config.identifier.c_str(), static_cast<GApplicationFlags>(flags)));
  if (!impl_->app) return fail(std::string("the application id is not valid"));
  impl_->connect_launch_signals();

  GErrorOwner error;
  if (!g_application_register(G_APPLICATION(impl_->app.get()), nullptr, error.out()))
    return fail(error.message());
  if (g_application_get_is_remote(G_APPLICATION(impl_->app.get()))) {
    // The running instance gets this launch's arguments and working folder and its answer ends
    // this process; whatever it answers, a second launch ends with status 0.
    std::vector<std::string> args = impl_->args;
    auto argv = c_argv(args);
    g_application_run(G_APPLICATION(impl_->app.get()), static_cast<int>(args.size()), argv.data());
    return Built::HandedOver;
  }
  impl_->invoke_key = new_invoke_key();
  impl_->load_window_states();
  return Built::Primary;
}

void GtkShell::run_loop() {
  std::vector<std::string> args = impl_->args;
  auto argv = c_argv(args);
  // The first "command-line" signal is this launch's own: it creates the windows and runs setup.
  g_application_run(G_APPLICATION(impl_->app.get()), static_cast<int>(args.size()), argv.data());
  impl_->save_window_states_now();
  impl_->calls->close();
}

void GtkShell::Impl::activate() {
  activated = true;
  {
    std::lock_guard lock(links_mu);
    if (!deep_link_scheme.empty()) launch_links = launch_links_seen = deep_links_among(args, deep_link_scheme);
  }
  create_context();
  create_configured_windows();
  if (!setup) return;
  try {
    setup();
  } catch (const std::exception& e) {
    fatal(std::string("Halvetrix could not start: ") + e.what());
  }
}

void GtkShell::restart() {
  if (!impl_->calls->on_main_thread()) {
    impl_->calls->call<bool>([this]() -> bool { restart(); }, false);
    // The loop has ended: nobody can restart any more. Wait for the process to end.
    for (;;) pause();
  }
  impl_->save_window_states_now();
  // Nothing of this process may live on in the next one: not the bus name, not the display
  // connection, not the web processes' sockets.
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  std::vector<std::string> args = impl_->args;
  auto argv = c_argv(args);
  ::execv("/proc/self/exe", argv.data());
  fatal(std::string("Halvetrix could not restart: ") + std::strerror(errno));
}

}  // namespace hx
