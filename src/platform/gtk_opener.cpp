// The one native opener: web and mail addresses go to the system's default handler; a folder is
// shown in the file manager (org.freedesktop.FileManager1), else opened as a file:// URI. A file
// itself is never handed to a handler, so nothing is ever executed.
#include <gio/gio.h>

#include <filesystem>

#include "platform/gtk_shell_impl.hpp"

namespace hx {

namespace {

constexpr std::string_view kCantOpen = "That address can't be opened.";

Outcome<Unit, std::string> launch(const std::string& uri) {
  GErrorOwner error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
    return fail("The system couldn't open it: " + error.message());
  return Unit{};
}

// Asks the file manager to show `uri`; false when there is none on the session bus.
bool file_manager_shows(const char* method, const std::string& uri) {
  if (!session_bus_known()) return false;
  auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GErrorOwner error;
  GVariantPtr answer(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      method, g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, error.out()));
  return answer != nullptr;
}

Outcome<Unit, std::string> show_path(const std::string& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return fail(std::string("That folder doesn't exist."));
  const bool folder = std::filesystem::is_directory(status);
  GChars uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return fail(std::string(kCantOpen));
  if (file_manager_shows(folder ? "ShowFolders" : "ShowItems", uri.get())) return Unit{};
  // No file manager service: open the folder (a file's own folder) with its default handler.
  std::string dir = folder ? path : std::filesystem::path(path).parent_path().string();
  GChars dir_uri(g_filename_to_uri(dir.c_str(), nullptr, nullptr));
  if (!dir_uri) return fail(std::string(kCantOpen));
  return launch(dir_uri.get());
}

class SystemOpener final : public Opener {
 public:
  Outcome<Unit, std::string> open(std::string_view target) override {
    std::string t(target);
    if (!t.empty() && t.front() == '/') return show_path(t);
    const char* scheme = g_uri_peek_scheme(t.c_str());  // interned, lower case
    if (!scheme) return fail(std::string(kCantOpen));
    const std::string_view s = scheme;
    // file: and every other scheme could name something that runs.
    if (s != "http" && s != "https" && s != "mailto" && s != "tel") return fail(std::string(kCantOpen));
    return launch(t);
  }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() { return std::make_unique<SystemOpener>(); }

}  // namespace hx
