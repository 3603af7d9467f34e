#include "lib/runtime.hpp"

#include <boost/asio/strand.hpp>

#include <glib.h>
#include <pthread.h>

#include <algorithm>

#include "lib/diag.hpp"
#include "lib/lane.hpp"

namespace hx {

static unsigned threads_or_default(unsigned n) {
  if (n) return n;
  return std::max(2u, std::thread::hardware_concurrency());
}

Runtime::Runtime(unsigned async_threads, unsigned blocking_threads, unsigned transfer_threads)
    : io_(static_cast<int>(threads_or_default(async_threads))),
      work_(asio::make_work_guard(io_)),
      blocking_(threads_or_default(blocking_threads)),
      transfers_(transfer_threads ? transfer_threads : kTransferThreads) {
  unsigned n = threads_or_default(async_threads);
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    threads_.emplace_back([this] {
      name_thread("hx-async");
      io_.run();
    });
  }
}

Runtime::~Runtime() { stop(); }

namespace {
void log_task_exception(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    diag(std::string("[runtime] a task ended with an exception: ") + ex.what());
  } catch (...) {
    diag("[runtime] a task ended with an exception");
  }
}
}  // namespace

void Runtime::spawn(Task<void> task) { asio::co_spawn(io_, std::move(task), log_task_exception); }

void Runtime::spawn_on_strand(Task<void> task) {
  asio::co_spawn(asio::make_strand(io_), std::move(task), log_task_exception);
}

Lane& Runtime::lane(std::string_view name) {
  std::lock_guard lock(lanes_mu_);
  auto it = lanes_.find(name);
  if (it == lanes_.end()) {
    it = lanes_.emplace(std::string(name), std::make_unique<Lane>(std::string(name))).first;
    // Asked for after the runtime stopped: it never runs, like the runtime's own context.
    if (stopped_) it->second->stop();
  }
  return *it->second;
}

void Runtime::stop() {
  // The lanes made so far; one asked for from now on is stopped as it is made.
  std::vector<Lane*> lanes;
  {
    std::lock_guard lock(lanes_mu_);
    if (stopped_) return;
    stopped_ = true;
    for (auto& [name, lane] : lanes_) lanes.push_back(lane.get());
  }
  // Transfers still running are cut short first, so joining their pool waits on no peer.
  stopping_.request_stop();
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  for (Lane* lane : lanes) lane->stop();
  for (Pool* pool : {&blocking_, &transfers_}) {
    pool->stop();
    pool->join();
    pool->shutdown();
  }
  io_.shutdown();
  for (Lane* lane : lanes) lane->shutdown();
}

void post_main(std::function<void()> fn) {
  // Always queued, also from the main thread itself, so callers never re-enter what they run in.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace hx
