#include "app/cache_marker.hpp"

#include <sys/stat.h>

#include <thread>

#include "lib/diag.hpp"

namespace hx {

namespace fs = std::filesystem;

CacheClearOps system_cache_clear_ops() {
  CacheClearOps ops;
  ops.exists = [](const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
  };
  ops.remove_all = [](const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);  // a symbolic link is removed itself, never followed
    return !ec;
  };
  ops.wait = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return ops;
}

bool clear_cache_if_asked(const fs::path& data_dir, const fs::path& cache_dir, const CacheClearOps& ops) {
  const fs::path marker = data_dir / kClearCacheMarker;
  struct stat st;
  // As a rule the marker is absent; then nothing is touched.
  if (::lstat(marker.c_str(), &st) != 0) return false;

  constexpr int kAttempts = 6;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (!ops.exists(cache_dir)) break;  // gone: the deletion counts as done
    if (ops.remove_all(cache_dir)) break;
    if (attempt < kAttempts) ops.wait(std::chrono::milliseconds(250));
  }

  // A marker that is a folder would otherwise stay forever and clear the cache at every start.
  std::error_code ec;
  if (S_ISDIR(st.st_mode))
    fs::remove_all(marker, ec);
  else
    fs::remove(marker, ec);

  diag("[webview] cleared the cache as asked");
  return true;
}

}  // namespace hx
