#include "plugins/watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <map>
#include <set>
#include <system_error>

#include "lib/diag.hpp"
#include "plugins/manager.hpp"
#include "plugins/manager_files.hpp"

namespace hx::plugins {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWatchEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB | IN_MODIFY | IN_ONLYDIR | IN_DONT_FOLLOW;

// The folders whose changes can grow a fingerprint: the plugin folder and the folders below it
// that the fingerprint walks (names beginning with "." are skipped there, so here too).
void folders_of(const fs::path& folder, int depth, std::set<fs::path>& out) {
  out.insert(folder);
  if (depth >= kMaxWalkDepth) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().native();
    if (!name.empty() && name.front() == '.') continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders_of(it->path(), depth + 1, out);
  }
}

// inotify only wakes the watcher early; the fingerprints decide what reloads.
class Notifier {
 public:
  Notifier() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Notifier() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  void watch(const std::vector<fs::path>& plugin_folders) {
    if (fd_ < 0) return;
    std::set<fs::path> wanted;
    for (const auto& f : plugin_folders) folders_of(f, 0, wanted);
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (wanted.contains(it->first)) {
        ++it;
        continue;
      }
      ::inotify_rm_watch(fd_, it->second);
      it = watches_.erase(it);
    }
    for (const auto& f : wanted) {
      if (watches_.contains(f)) continue;
      const int wd = ::inotify_add_watch(fd_, f.c_str(), kWatchEvents);
      if (wd >= 0) watches_.emplace(f, wd);
    }
  }
  void drain() {
    if (fd_ < 0) return;
    alignas(inotify_event) char buf[8192];
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
  }

 private:
  int fd_;
  std::map<fs::path, int> watches_;
};

}  // namespace

WatchState::WatchState() : stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WatchState::~WatchState() {
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void WatchState::start(std::weak_ptr<PluginManager> manager) {
  {
    std::lock_guard lock(mu_);
    if (started_ || stopping_) return;
    started_ = true;
  }
  try {
    std::thread(watch_plugins, shared_from_this(), std::move(manager)).detach();
  } catch (const std::system_error& e) {
    diag(std::string("[plugins] the plugin-watch thread could not be started: ") + e.what());
  }
}

void WatchState::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  const uint64_t one = 1;
  if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
}

uint64_t WatchState::passes() const {
  std::lock_guard lock(mu_);
  return passes_;
}

bool WatchState::wait_passes(uint64_t after, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return passes_ > after; });
}

void WatchState::count_pass() {
  {
    std::lock_guard lock(mu_);
    ++passes_;
  }
  cv_.notify_all();
}

void watch_plugins(std::shared_ptr<WatchState> self, std::weak_ptr<PluginManager> manager) {
  pthread_setname_np(pthread_self(), "plugin-watch");
  Notifier notifier;
  while (true) {
    pollfd fds[2] = {{self->stop_fd_, POLLIN, 0}, {notifier.fd(), POLLIN, 0}};
    const int n = ::poll(fds, notifier.fd() >= 0 ? 2 : 1, static_cast<int>(kWatchInterval.count()));
    if (n > 0 && (fds[0].revents & POLLIN)) return;
    notifier.drain();
    auto strong = manager.lock();
    if (!strong) return;
    if (strong->developer_mode()) {
      strong->reload_changed();
      notifier.watch(strong->running_folders());
    } else {
      notifier.watch({});
    }
    strong.reset();
    self->count_pass();
  }
}

}  // namespace hx::plugins
