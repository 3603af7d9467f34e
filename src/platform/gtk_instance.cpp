// Single instance and deep links: what a second launch hands over, and the links of the
// application's scheme among a launch's arguments.
#include "lib/diag.hpp"
#include "platform/deep_links.hpp"
#include "platform/gtk_shell_impl.hpp"

namespace hx {

namespace {

// This launch's own command line first (it activates the application), then one for every
// later launch, which hands over its arguments and working folder.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  int argc = 0;
  GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
  std::vector<std::string> launch_args(argv.get(), argv.get() + argc);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  if (!g_application_command_line_get_is_remote(command_line) && !impl->activated)
    impl->activate();
  else
    impl->second_launch(std::move(launch_args), cwd ? cwd : "");
  return 0;
}

// Links handed over through the application's Open method (another program asking the running
// instance to open them); only deep links of the application's scheme are taken.
void on_open(GApplication*, GFile** files, gint n, const gchar*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  std::vector<std::string> uris;
  for (gint i = 0; i < n; ++i) {
    GChars uri(g_file_get_uri(files[i]));
    if (uri) uris.emplace_back(uri.get());
  }
  impl->deliver_links(uris);
}

}  // namespace

void GtkShell::Impl::connect_launch_signals() {
  g_signal_connect(app.get(), "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(app.get(), "open", G_CALLBACK(on_open), this);
}

void GtkShell::Impl::second_launch(std::vector<std::string> launch_args, std::string cwd) {
  deliver_links(launch_args);
  if (single_instance && on_second_instance)
    guarded("the second-launch handler", [&] { on_second_instance(std::move(launch_args), std::move(cwd)); });
}

void GtkShell::Impl::deliver_links(const std::vector<std::string>& candidates) {
  if (deep_link_scheme.empty()) return;
  auto links = deep_links_among(candidates, deep_link_scheme);
  if (links.empty()) return;
  const std::string payload = deep_link_payload(links);
  std::vector<DeepLinkListener> listeners;
  {
    std::lock_guard lock(links_mu);
    if (link_listeners.empty()) {
      unheard_payloads.push_back(payload);
      return;
    }
    listeners = link_listeners;
  }
  for (auto& l : listeners) guarded("a deep-link listener", [&] { l(payload); });
}

std::vector<std::string> GtkShell::take_launch_urls() {
  std::lock_guard lock(impl_->links_mu);
  return std::exchange(impl_->launch_links, {});
}

std::vector<std::string> GtkShell::launch_urls() const {
  std::lock_guard lock(impl_->links_mu);
  return impl_->launch_links_seen;
}

void GtkShell::listen_deep_links(DeepLinkListener listener) {
  std::vector<std::string> unheard;
  {
    std::lock_guard lock(impl_->links_mu);
    impl_->link_listeners.push_back(listener);
    unheard.swap(impl_->unheard_payloads);
  }
  for (const auto& p : unheard) guarded("a deep-link listener", [&] { listener(p); });
}

}  // namespace hx
