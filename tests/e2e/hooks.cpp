// halvetrix-e2e: the real program with the test-only hooks. Test commands from the harness's
// table, the test pages (also at the second origin hxtest://localhost), an opener that only
// writes down what it was asked to open ($HX_TEST_OPENED), log lines for second launches and
// deep links, and the control channel at $HX_TEST_CONTROL. The boot sequence waits for the test
// ({"boot":"start"}) unless $HX_TEST_BOOT is "run"; $HX_TEST_MAIN_URL replaces the main page.
// $HX_TEST_SERVICE_CONNECT_TO ("halvetrix.app:443:127.0.0.1:<port>") and $HX_TEST_SERVICE_CA_FILE
// send the app's HTTP clients to a loopback fake of the maker's service (hx-fake-service) that
// only its test CA vouches for; $HX_TEST_YOUTUBE_CONNECT_TO (comma-separated entries) does the same
// for the loopback YouTube (hx-fake-youtube). The shipped program has no such hook.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "app/app.hpp"
#include "app/run.hpp"
#include "app/shell.hpp"
#include "control.hpp"
#include "dispatch/dispatch.hpp"
#include "lib/assets.hpp"
#include "lib/diag.hpp"
#include "platform/gtk_shell.hpp"
#include "harness/test_commands.hpp"

#include <gtk/gtk.h>

namespace hx::e2e {
const AssetTable& test_pages();
}

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Writes what it was asked to open, one line each, and says it worked.
class RecordingOpener final : public hx::Opener {
 public:
  hx::Outcome<hx::Unit, std::string> open(std::string_view target) override {
    const std::string file = env("HX_TEST_OPENED");
    if (file.empty()) return hx::fail(std::string("HX_TEST_OPENED is not set"));
    std::string line(target);
    line.push_back('\n');
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return hx::fail(std::string("cannot write ") + file);
    bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) return hx::fail(std::string("cannot write ") + file);
    return hx::Unit{};
  }
};

// Marks the splash's first paint: after its load event, two animation frames later.
constexpr const char* kPaintMark = R"js(
if (location.pathname === '/splash.html') {
  addEventListener('load', function () {
    requestAnimationFrame(function () { requestAnimationFrame(function () {
      fetch('ipc://localhost/test_noop', { method: 'POST', body: '{}', headers: {
        'Content-Type': 'application/json', 'x-invoke-key': window.__HX__.invokeKey,
        'x-e2e-mark': 'splash-painted' } });
    }); });
  });
}
)js";

hx::RunHooks e2e_hooks() {
  hx::RunHooks h;
  h.extra_command_table = hx::test::test_command_table();
  h.bind_commands = hx::test::register_test_commands;
  h.extra_assets = &hx::e2e::test_pages();
  h.make_opener = [] { return std::make_unique<RecordingOpener>(); };
  h.extra_scheme = "hxtest";
  h.page_scripts = {kPaintMark};
  h.observe_calls = hx::e2e::observe_call;
  h.hold_boot = env("HX_TEST_BOOT") != "run";
  h.main_url = env("HX_TEST_MAIN_URL");
  h.prepare_app = [](hx::App& app) {
    const std::string connect_to = env("HX_TEST_SERVICE_CONNECT_TO");
    if (!connect_to.empty()) app.http_test_seam.connect_to = {connect_to};
    // The loopback YouTube: its entries, comma-separated; the CA file then vouches for both fakes.
    const std::string youtube = env("HX_TEST_YOUTUBE_CONNECT_TO");
    for (std::size_t at = 0; at < youtube.size();) {
      std::size_t comma = youtube.find(',', at);
      if (comma == std::string::npos) comma = youtube.size();
      if (comma > at) app.http_test_seam.connect_to.push_back(youtube.substr(at, comma - at));
      at = comma + 1;
    }
    if (!youtube.empty()) app.http_test_seam.allow_loopback = true;
    if (!app.http_test_seam.connect_to.empty()) app.http_test_seam.ca_file = env("HX_TEST_SERVICE_CA_FILE");
  };
  h.on_second_instance = [](const std::vector<std::string>& args, const std::string& cwd) {
    hx::diag("[e2e] second instance: " +
             hx::Json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false, hx::Json::error_handler_t::replace));
  };
  h.on_started = [](hx::GtkShell& shell, hx::App& app) {
    shell.listen_deep_links([](const std::string& payload) { hx::diag("[e2e] deep links: " + payload); });
    // Main maps off screen first, while its page paints; the mark is its coming on screen.
    if (GtkWindow* main = shell.native_window("main"))
      g_signal_connect(main, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         if (static_cast<hx::GtkShell*>(data)->on_screen("main")) hx::e2e::mark("main-mapped");
                         return FALSE;
                       }),
                       &shell);
    const std::string control = env("HX_TEST_CONTROL");
    if (!control.empty()) hx::e2e::start_control(shell, app, control);
  };
  return h;
}

}  // namespace

int main() {
  hx::prepare_process();
  hx::run(e2e_hooks());
  return 0;
}
