#include "plugins/thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace hx::plugins {

namespace {

constexpr size_t kThreadNameBytes = 15;
constexpr auto kStopPoll = std::chrono::milliseconds(10);

// The newest instance of each plugin id; an ending thread of an older one must not undo what a
// newer one set up under the same id.
class Instances {
 public:
  static Instances& get() {
    static Instances instances;
    return instances;
  }
  uint64_t begin(const std::string& id) {
    std::lock_guard lock(mu_);
    return ++latest_[id];
  }
  bool is_current(const std::string& id, uint64_t generation) {
    std::lock_guard lock(mu_);
    return latest_[id] == generation;
  }

 private:
  std::mutex mu_;
  std::map<std::string, uint64_t> latest_;
};

}  // namespace

class PluginThread {
 public:
  pthread_t handle{};
  PluginStart start;

  void finish() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }
  bool done() {
    std::lock_guard lock(mu_);
    return done_;
  }
  bool wait_done(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return done_; });
  }
  bool released = false;  // joined or let go

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

namespace {

void* thread_main(void* arg) {
  // The thread keeps its own reference: a thread that was let go may outlive its starter.
  std::shared_ptr<PluginThread> self(*static_cast<std::shared_ptr<PluginThread>*>(arg));
  delete static_cast<std::shared_ptr<PluginThread>*>(arg);
  const std::shared_ptr<PluginShared> shared = self->start.shared;
  pthread_setname_np(pthread_self(), plugin_thread_name(shared->id).c_str());
  try {
    run_plugin(std::move(self->start));
  } catch (const std::exception&) {
    // Only a failure of the engine itself gets here (out of memory outside Lua).
    shared->running = false;
  }
  self->finish();
  return nullptr;
}

}  // namespace

std::string plugin_thread_name(const std::string& id) {
  std::string name = "plugin-" + id;
  if (name.size() > kThreadNameBytes) name.resize(kThreadNameBytes);
  return name;
}

bool RunningPlugin::finished() const { return thread && thread->done(); }

bool RunningPlugin::wait_finished(std::chrono::milliseconds limit) const { return thread && thread->wait_done(limit); }

Outcome<RunningPlugin, std::string> start_plugin_thread(PluginLaunch launch) {
  auto shared = std::make_shared<PluginShared>(launch.manifest.id, launch.platform, launch.clock);
  shared->trace = launch.trace;
  shared->running = true;
  auto channel = std::make_shared<PluginChannel>();
  auto thread = std::make_shared<PluginThread>();
  const std::string id = launch.manifest.id;
  const uint64_t generation = Instances::get().begin(id);
  thread->start = PluginStart{std::move(launch.manifest), std::move(launch.dir), std::move(launch.granted), shared,
                              channel, std::move(launch.install_api),
                              [id, generation] { return Instances::get().is_current(id, generation); },
                              std::move(launch.bus_router), generation, std::move(launch.ui)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kPluginStackBytes);
  auto* arg = new std::shared_ptr<PluginThread>(thread);
  const int rc = pthread_create(&thread->handle, &attr, thread_main, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    shared->running = false;
    return fail(std::string("a plugin thread could not be started"));
  }
  return RunningPlugin{channel, shared, thread};
}

bool stop_plugin_thread(RunningPlugin& running) {
  if (!running.thread || running.thread->released) return true;
  running.sender->send(Stop{});  // a closed channel means the thread has gone already
  const Clock& clock = *running.shared->clock;
  const auto deadline = clock.now() + kStopWait;
  while (!running.thread->done() && clock.now() < deadline) running.thread->wait_done(kStopPoll);
  running.thread->released = true;
  const bool joined = running.thread->done();
  if (joined) {
    pthread_join(running.thread->handle, nullptr);
  } else {
    running.shared->let_go = true;  // its Lua code fails at the next check, so the thread ends soon
    pthread_detach(running.thread->handle);
  }
  running.sender.reset();
  return joined;
}

}  // namespace hx::plugins
