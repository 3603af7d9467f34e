// The web view's cache and memory commands: cache_info, cache_clear, cache_clear_now and
// webview_memory.
#include "commands/webview.hpp"

#include "webview/cache.hpp"

#include "app/cache_marker.hpp"
#include "app/graphics_flag.hpp"
#include "appdata/folder.hpp"

namespace hx::webview::cmd {

using appdata::Folder;

namespace {

constexpr std::string_view kNotAWebViewWindow = "This can only be asked by a window with a web view.";

Outcome<Unit, CommandError> from_web_view_window(Ctx& ctx) {
  if (ctx.window().empty() || !ctx.app().shell().has_window(ctx.window()))
    return fail(CommandError::message(std::string(kNotAWebViewWindow)));
  return Unit{};
}

}  // namespace

Result cache_info(Ctx& ctx) {
  const auto& cache = ctx.app().folders().cache;
  auto root = Folder::existing_data(ctx.app());
  const bool pending = root && root->stat(kClearCacheMarker).has_value();
  const auto size = cache ? appdata::folder_size(*cache) : appdata::FolderSize{};
  Json out = Json::object();
  out["bytes"] = size.bytes;
  out["files"] = size.files;
  out["pending"] = pending;
  out["gpuSupported"] = false;
  out["gpuNow"] = graphics_flag();
  return Answer::of(std::move(out));
}

Result cache_clear(Ctx& ctx) {
  auto root = Folder::data(ctx.app());
  if (!root) return fail(root.error());
  if (auto written = root->write_atomic(kClearCacheMarker, kClearCacheMarkerText); !written)
    return fail(CommandError::app_files(written.error()));
  return Answer::of(nullptr);
}

// WebKitGTK clears its cache only at the next start here; the page's ask has no effect now.
Task<Result> cache_clear_now(Ctx& ctx) {
  if (auto from = from_web_view_window(ctx); !from) co_return fail(from.error());
  co_return Answer::of(nullptr);
}

// The page's hint that the main window went to the background (low) or came back. Going to the
// background, the web view lets go of its memory caches; coming back needs nothing.
Result webview_memory(Ctx& ctx, const WebviewMemoryArgs& args) {
  if (auto from = from_web_view_window(ctx); !from) return fail(from.error());
  const bool low = args.low;
  if (low) ctx.app().shell().release_web_memory(ctx.window());
  return Answer::of(nullptr);
}

}  // namespace hx::webview::cmd
