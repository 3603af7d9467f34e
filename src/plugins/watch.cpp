#include "plugins/watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <map>
#include <optional>
#include <set>
#include <string>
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
  // Reads what is waiting; answers whether anything was. A file written to and not yet closed
  // is remembered until its IN_CLOSE_WRITE (or its folder's watch goes).
  bool drain() {
    if (fd_ < 0) return false;
    bool any = false;
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      any = true;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        const std::string name = e->len ? std::string(e->name) : std::string();
        if (e->mask & IN_MODIFY) open_writes_.insert({e->wd, name});
        if (e->mask & (IN_CLOSE_WRITE | IN_IGNORED)) open_writes_.erase({e->wd, name});
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return any;
  }
  bool writing() const { return !open_writes_.empty(); }
  void forget_writes() { open_writes_.clear(); }

 private:
  int fd_;
  std::map<fs::path, int> watches_;
  std::set<std::pair<int, std::string>> open_writes_;
};

// A save is taken as finished once its folder has been quiet this long and no file is still
// open after a write (a writer that never closes is given up on after kLongestWrite).
constexpr auto kSettle = std::chrono::milliseconds(150);
constexpr auto kLongestWrite = std::chrono::seconds(10);

// After a change was seen: waits until the folders have been quiet for kSettle. False when stop
// was asked.
bool settle_folders(int stop_fd, Notifier& notifier) {
  for (;;) {
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {notifier.fd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(kSettle.count()));
    if (n > 0 && (fds[0].revents & POLLIN)) return false;
    if (!notifier.drain()) return true;
  }
}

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
  std::optional<std::chrono::steady_clock::time_point> writing_since;
  while (true) {
    pollfd fds[2] = {{self->stop_fd_, POLLIN, 0}, {notifier.fd(), POLLIN, 0}};
    const int n = ::poll(fds, notifier.fd() >= 0 ? 2 : 1, static_cast<int>(kWatchInterval.count()));
    if (n > 0 && (fds[0].revents & POLLIN)) return;
    // A save in several writes is reloaded once, whole: the pass waits for the folder to settle,
    // and reloads nothing while a file written to is still open.
    if (notifier.drain() && !settle_folders(self->stop_fd_, notifier)) return;
    const auto now = std::chrono::steady_clock::now();
    if (!notifier.writing()) writing_since.reset();
    else if (!writing_since) writing_since = now;
    const bool wait_for_writer = writing_since && now - *writing_since < kLongestWrite;
    if (writing_since && !wait_for_writer) {
      notifier.forget_writes();
      writing_since.reset();
    }
    auto strong = manager.lock();
    if (!strong) return;
    if (strong->developer_mode()) {
      if (!wait_for_writer) strong->reload_changed();
      notifier.watch(strong->running_folders());
    } else {
      notifier.watch({});
    }
    strong.reset();
    self->count_pass();
  }
}

}  // namespace hx::plugins
