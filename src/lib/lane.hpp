// A lane: one io_context that one thread of its own runs (concurrency hint 1). Work whose steps
// follow each other, such as a connection's reads and writes and the callers waiting on them,
// stays together there: a completion queued on the lane's own thread is taken by that thread and
// wakes no other, and a task handed to the lane from outside wakes it once.
#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <mutex>
#include <string>
#include <thread>

#include "lib/runtime.hpp"

namespace hx {

class Lane {
 public:
  // Starts the lane's thread, named `thread_name` (at most 15 bytes are shown).
  explicit Lane(std::string thread_name) {
    thread_ = std::thread([this, name = std::move(thread_name)] {
      name_thread(name.c_str());
      io_.run();
    });
  }
  // Stops the thread, then destroys what still waits in the context.
  ~Lane() {
    stop();
    shutdown();
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  // True on the lane's own thread.
  bool running_here() { return io_.get_executor().running_in_this_thread(); }

  // Ends the thread (waiting for the handler it runs, if any); what is queued stays until
  // shutdown(). Never called on the lane's own thread.
  void stop() {
    std::call_once(stopped_, [this] {
      work_.reset();
      io_.stop();
      if (thread_.joinable()) thread_.join();
    });
  }
  // Destroys the work still queued (the frames of tasks that never ended), once stopped.
  void shutdown() { io_.shutdown(); }

 private:
  struct Context : asio::io_context {
    using io_context::io_context;
    using io_context::shutdown;
  };
  Context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
  std::once_flag stopped_;
};

}  // namespace hx
