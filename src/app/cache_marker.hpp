// The clear-cache marker of start-up: when the file "clear-cache" exists in the data folder, the
// web view's cache folder is deleted (at most 6 attempts, 250 ms apart), the marker is removed
// and "[webview] cleared the cache as asked" goes to standard error.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

namespace hx {

inline constexpr const char* kClearCacheMarker = "clear-cache";

// The file operations of the step, replaceable so that tests can make deletion fail.
struct CacheClearOps {
  std::function<bool(const std::filesystem::path&)> exists;  // the folder's status can be read
  std::function<bool(const std::filesystem::path&)> remove_all;
  std::function<void(std::chrono::milliseconds)> wait;
};
CacheClearOps system_cache_clear_ops();

// Runs the step; true when the marker was there (and the line was written).
bool clear_cache_if_asked(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir,
                          const CacheClearOps& ops = system_cache_clear_ops());

}  // namespace hx
