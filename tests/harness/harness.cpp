/*
 * Runs the app's commands in a test process without real windows. HarnessShell stands in for the
 * desktop: it keeps a list of pretend windows and records events, requests and opened targets
 * under one mutex, for tests to read back as copies. Harness builds the App on top of it and
 * starts a thread that serves GLib's default context as the main thread. Tests send commands from
 * their own thread through invoke, which posts the call to that thread and waits for the answer.
 */
#include "harness.hpp"

#include <glib.h>

#include <cstdlib>
#include <future>

#include "boot/setup.hpp"
#include "hotkeys/hotkeys.hpp"
#include "lib/diag.hpp"
#include "lib/paths.hpp"
#include "remote/remote.hpp"
#include "test_commands.hpp"

namespace hx::test {

HarnessShell::HarnessShell(std::vector<Window> windows) : windows_(std::move(windows)) {}

// Takes no lock itself, so callers hold mu_. The pointer is good only until the lock is released
// or windows_ changes.
HarnessShell::Window* HarnessShell::find(std::string_view label) {
  for (auto& w : windows_)
    if (w.label == label) return &w;
  return nullptr;
}

// The target "*" stands for all windows and is recorded even when there are none; only emit_to
// demands that its window exists.
bool HarnessShell::emit(std::string_view event, const Json& payload) {
  return record(Event{"*", std::string(event), payload,
                      payload.dump(-1, ' ', false, Json::error_handler_t::replace)}, false);
}

bool HarnessShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  return record(Event{std::string(label), std::string(event), payload,
                      payload.dump(-1, ' ', false, Json::error_handler_t::replace)}, true);
}

// Text that does not parse is refused and leaves no event. Accepted text is recorded just as it
// was given, beside its parsed form, so a test can compare the exact spelling.
bool HarnessShell::emit_text(std::string_view event, std::string payload_json) {
  auto payload = parse_strict(payload_json);
  if (!payload) return false;
  return record(Event{"*", std::string(event), std::move(*payload), std::move(payload_json)}, false);
}

bool HarnessShell::emit_text_to(std::string_view label, std::string_view event, std::string payload_json) {
  auto payload = parse_strict(payload_json);
  if (!payload) return false;
  return record(Event{std::string(label), std::string(event), std::move(*payload), std::move(payload_json)},
                true);
}

bool HarnessShell::record(const Event& e, bool one_window) {
  {
    std::lock_guard lock(mu_);
    if (one_window && !find(e.target)) return false;
    events_.push_back(e);
  }
  // Waiters and on_event run after the lock is released, so the callback may call the shell's own
  // methods. It gets the caller's event and not the stored one, which could move when events_
  // grows.
  cv_.notify_all();
  if (on_event) on_event(e);
  return true;
}

std::vector<std::string> HarnessShell::windows() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto& w : windows_) out.push_back(w.label);
  return out;
}

bool HarnessShell::has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return find(label) != nullptr;
}

std::optional<Size> HarnessShell::monitor_size(std::string_view label) {
  return property(label, &Window::monitor);
}

std::optional<Size> HarnessShell::outer_size(std::string_view label) {
  return property(label, &Window::outer);
}

// Records "<request> <label>" and applies `change` to the window when it exists.
#define HX_WINDOW_REQUEST(name, change)               \
  std::lock_guard lock(mu_);                          \
  requests_.push_back(std::string(name) + " " + std::string(label)); \
  auto* w = find(label);                              \
  if (!w) return false;                               \
  change;                                             \
  return true

// The macro logs the request before it looks for the window: set_size on a missing "x" leaves
// "set_size x" in the log and returns false.
bool HarnessShell::set_size(std::string_view label, Size size) {
  HX_WINDOW_REQUEST("set_size", w->outer = size);
}
bool HarnessShell::center(std::string_view label) { HX_WINDOW_REQUEST("center", (void)w); }
bool HarnessShell::show(std::string_view label) { HX_WINDOW_REQUEST("show", w->visible = true); }
bool HarnessShell::unminimize(std::string_view label) { HX_WINDOW_REQUEST("unminimize", (void)w); }
bool HarnessShell::focus(std::string_view label) { HX_WINDOW_REQUEST("focus", w->focused = true); }
// Closing and destroying both remove the window at once and differ only in the logged word. The
// pointer w is dead after the erase.
bool HarnessShell::close(std::string_view label) {
  HX_WINDOW_REQUEST("close", std::erase_if(windows_, [&](const Window& x) { return x.label == label; }));
}
bool HarnessShell::destroy(std::string_view label) {
  HX_WINDOW_REQUEST("destroy", std::erase_if(windows_, [&](const Window& x) { return x.label == label; }));
}
bool HarnessShell::set_title(std::string_view label, std::string_view title) {
  HX_WINDOW_REQUEST("set_title", w->title = std::string(title));
}
bool HarnessShell::release_web_memory(std::string_view label) { HX_WINDOW_REQUEST("release_web_memory", (void)w); }
bool HarnessShell::minimize(std::string_view label) { HX_WINDOW_REQUEST("minimize", (void)w); }
bool HarnessShell::toggle_maximize(std::string_view label) {
  HX_WINDOW_REQUEST("toggle_maximize", w->maximized = !w->maximized);
}
bool HarnessShell::set_always_on_top(std::string_view label, bool on) {
  // The direction goes into the logged word, giving "keep_above main" or "keep_level main".
  HX_WINDOW_REQUEST(on ? "keep_above" : "keep_level", w->kept_above = on);
}
// The log puts the event before the window, as in "listen tick main". No subscription is kept, so
// events are recorded whether or not anyone listens.
bool HarnessShell::listen(std::string_view label, std::string_view event) {
  HX_WINDOW_REQUEST("listen " + std::string(event), (void)w);
}
bool HarnessShell::unlisten(std::string_view label, std::string_view event) {
  HX_WINDOW_REQUEST("unlisten " + std::string(event), (void)w);
}

#undef HX_WINDOW_REQUEST

// Logs the request, then fails for both values of on and for any label, so callers can be tested
// against a system without this ability.
Outcome<Unit, std::string> HarnessShell::set_content_protected(std::string_view label, bool on) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::string("protect ") + std::string(label) + (on ? " on" : " off"));
  return fail(std::string("This system can't hide windows from screen capture."));
}

Outcome<Unit, std::string> HarnessShell::build_window(const WindowConfig& cfg) {
  std::lock_guard lock(mu_);
  requests_.push_back("build " + cfg.label);
  // The sentence is both the switch and the error text; refuse_builds with an empty string allows
  // builds again. The request is logged beforehand, so refused builds show up too.
  if (!refuse_builds_.empty()) return fail(std::string(refuse_builds_));
  if (find(cfg.label)) return fail("A window labelled \"" + cfg.label + "\" is open already.");
  Window w;
  w.label = cfg.label;
  w.outer = Size{cfg.width, cfg.height};
  w.visible = cfg.visible;
  w.title = cfg.title;
  // Keeps the whole configuration, so a test can check settings that have no field of their own in
  // Window.
  w.built = cfg;
  windows_.push_back(std::move(w));
  return Unit{};
}

std::optional<bool> HarnessShell::is_visible(std::string_view label) {
  return property(label, &Window::visible);
}

std::optional<bool> HarnessShell::is_maximized(std::string_view label) {
  return property(label, &Window::maximized);
}

std::optional<bool> HarnessShell::is_always_on_top(std::string_view label) {
  return property(label, &Window::kept_above);
}

// Succeeds even for a label that has no window, unlike the requests made through the macro.
Outcome<Unit, std::string> HarnessShell::start_dragging(std::string_view label) {
  std::lock_guard lock(mu_);
  requests_.push_back("drag " + std::string(label));
  return Unit{};
}

bool HarnessShell::has_facility(std::string_view name) { return name == "opener"; }

void HarnessShell::refuse_builds(std::string sentence) {
  std::lock_guard lock(mu_);
  refuse_builds_ = std::move(sentence);
}

void HarnessShell::restart() { fatal("[harness] the process was asked to restart"); }

// Only notes the target; nothing is launched.
Outcome<Unit, std::string> HarnessShell::open(std::string_view target) {
  std::lock_guard lock(mu_);
  opened_.emplace_back(target);
  return Unit{};
}

std::vector<Event> HarnessShell::events() {
  std::lock_guard lock(mu_);
  return events_;
}
std::vector<std::string> HarnessShell::opened() {
  std::lock_guard lock(mu_);
  return opened_;
}
std::vector<std::string> HarnessShell::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}
std::optional<HarnessShell::Window> HarnessShell::window(std::string_view label) {
  std::lock_guard lock(mu_);
  auto* w = find(label);
  return w ? std::optional(*w) : std::nullopt;
}

// Searches from the oldest recorded event, so one that arrived before the call is returned at
// once, and a repeated wait for the same name finds the same event again. Gives nullopt when the
// limit passes.
std::optional<Event> HarnessShell::wait_event(std::string_view name, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  std::optional<Event> found;
  cv_.wait_for(lock, limit, [&] {
    for (auto& e : events_)
      if (e.name == name) {
        // Copied while the lock is held, because events_ may reallocate after it is released.
        found = e;
        return true;
      }
    return false;
  });
  return found;
}

Harness::Harness(HarnessOptions options)
    : config_(generated_context()), shell_(std::move(options.windows)) {
  commands_.load_table(shipped_command_table());
  register_all_commands(commands_);
  if (options.test_commands) {
    // The test commands come on top of the shipped ones and do not replace them.
    commands_.load_table(test_command_table());
    register_test_commands(commands_);
  }
  auto clock = options.clock ? options.clock : SystemClock::shared();
  app_ = std::make_unique<App>(config_, runtime_, shell_, clock, Folders{app_data_dir(), app_cache_dir()});
  app_->http_test_seam = options.http_test_seam;
  app_->states().manage(std::make_shared<Hotkeys>());
  app_->states().manage(Remote::make_initial());
  // The shell lives as long as the harness, which outlives every call.
  app_->states().manage(std::shared_ptr<platform::ShellFacilities>(&shell_, [](platform::ShellFacilities*) {}));

  // The harness thread owns GLib's default context: it is this process's main thread.
  loop_ = g_main_loop_new(nullptr, FALSE);
  // This local is captured by reference, which works because the constructor waits below until the
  // thread has set it.
  std::promise<void> started;
  main_ = std::thread([this, &started] {
    name_thread("harness-main");
    // Makes this thread the owner of the default context, so code that asks GLib for the owner
    // sees it as the main thread.
    g_main_context_acquire(nullptr);
    post_main([&started] { started.set_value(); });
    g_main_loop_run(loop_);
    g_main_context_release(nullptr);
  });
  started.get_future().wait();
  // Runs on the main thread, and the constructor returns only when it is done, so tests start with
  // a finished setup.
  if (options.run_setup) on_main([this] { setup(*app_); });
}

Harness::~Harness() {
  // The runtime stops while the main loop still turns, so work it posts there until then has a
  // loop to run it. The thread is joined before the loop is released because it uses loop_ until
  // it ends.
  runtime_.stop();
  g_main_loop_quit(loop_);
  main_.join();
  g_main_loop_unref(loop_);
}

// The captures by reference hold because this call does not return before fn has run. Unlike
// invoke it has no time limit, so fn must return.
void Harness::on_main(std::function<void()> fn) {
  std::promise<void> done;
  post_main([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

Answer Harness::invoke(Call call) {
  // Shared with the reply callback, because after a timeout invoke has already returned and a late
  // answer still needs a live promise to write to.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  post_main([this, call = std::move(call), promise]() mutable {
    // Copied first, since the call is moved away before the name is needed for the not-found
    // message.
    std::string name = call.command;
    bool matched = commands_.invoke(*app_, std::move(call),
                                    [promise](Answer a) { promise->set_value(std::move(a)); });
    // A promise takes one value only: a matched command sets it through the callback, an unmatched
    // one here.
    if (!matched) promise->set_value(Answer::failure(Commands::not_found(name)));
  });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return Answer::failure("[harness] the command did not answer within 60 s");
  return future.get();
}

Answer Harness::call(std::string_view command, const Json& args, std::string_view window) {
  return call_text(command, args.dump(), window);
}

// Sends the body as it stands, so a test can pass malformed JSON, which call cannot produce.
Answer Harness::call_text(std::string_view command, std::string body, std::string_view window) {
  Call c;
  c.command = command;
  c.body = std::move(body);
  c.window = window;
  c.headers["content-type"] = "application/json";
  return invoke(std::move(c));
}

Answer Harness::call_bytes(std::string_view command, std::string bytes,
                           std::map<std::string, std::string> headers, std::string_view window) {
  Call c;
  c.command = command;
  c.body = std::move(bytes);
  // Marks the body as raw bytes. No content type is added, so the command sees just the headers
  // the test passed.
  c.bytes = true;
  c.headers = std::move(headers);
  c.window = window;
  return invoke(std::move(c));
}

}  // namespace hx::test
