// The threads of the process, apart from the GTK main loop:
// - the asynchronous runtime: one io_context run by a pool of threads (cores, at least 2) for
//   command tasks, network clients, the local servers, live sessions and timers;
// - the blocking pool, for file and system work; nothing blocking ever runs on the asynchronous
//   threads;
// - the transfer pool, for libcurl transfers, which may each wait on a slow peer for many seconds:
//   they never hold the blocking pool, so file work goes on however many streams are slow;
// - lanes (lib/lane.hpp): a thread each, for a connection that its callers wait on, so an answer
//   it reads goes on to its caller on the same thread;
// - post_main(), which hands work to the main thread (GLib's default main context).
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace hx {

class Lane;
namespace asio = boost::asio;
template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // Zero means "the number of cores, at least 2" (for transfers: kTransferThreads).
  explicit Runtime(unsigned async_threads = 0, unsigned blocking_threads = 0,
                   unsigned transfer_threads = 0);
  // Eight followed streams poll metadata and chat side by side; the rest is room for the account,
  // plugins and a stream's watch page read again.
  static constexpr unsigned kTransferThreads = 24;
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }
  // Trips when the runtime stops: transfers still running end then (see HttpClient::request).
  std::stop_token stopping() const { return stopping_.get_token(); }

  // Starts a task on the runtime; nobody waits for it.
  void spawn(Task<void> task);
  // The same on a strand of its own: the task and whatever it runs beside itself with `&&` or
  // `||` take turns, as those operators need (on the bare runtime their parts run on several
  // threads at once and race on the group they share).
  void spawn_on_strand(Task<void> task);

  // Runs `fn` on the blocking pool and resumes the awaiting task on the runtime with its result.
  // (g++ 12 copies temporaries passed into a co_awaited call byte for byte, so the initiation is
  // named and moved in; do the same with any non-trivial temporary in a coroutine.)
  template <class F>
  auto blocking(F fn) -> Task<std::invoke_result_t<F>> {
    return run_on(blocking_, std::move(fn));
  }
  // The same on the transfer pool, for work that waits on the network.
  template <class F>
  auto transfer(F fn) -> Task<std::invoke_result_t<F>> {
    return run_on(transfers_, std::move(fn));
  }

  // The lane of that name, started the first time it is asked for; it stops with the runtime.
  Lane& lane(std::string_view name);

  // Ends the runtime: the threads (the lanes' too) are joined, then every abandoned task is
  // destroyed here, while the objects its frames point into (the App and its states) still exist.
  void stop();

 private:
  template <class F>
  auto run_on(asio::thread_pool& pool, F fn) -> Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto ex = co_await asio::this_coro::executor;
    if constexpr (std::is_void_v<R>) {
      auto start = [&pool, fn = std::move(fn), ex](auto handler) mutable {
            asio::post(pool, [fn = std::move(fn), ex, h = std::move(handler)]() mutable {
              fn();
              asio::post(ex, [h = std::move(h)]() mutable { std::move(h)(); });
            });
          };
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(start),
          asio::use_awaitable);
    } else {
      std::optional<R> out;
      auto start = [&pool, &out, fn = std::move(fn), ex](auto handler) mutable {
            asio::post(pool, [&out, fn = std::move(fn), ex, h = std::move(handler)]() mutable {
              out.emplace(fn());
              asio::post(ex, [h = std::move(h)]() mutable { std::move(h)(); });
            });
          };
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(start),
          asio::use_awaitable);
      co_return std::move(*out);
    }
  }

  // Their shutdown destroys the work still queued; the base classes keep it to their destructors.
  struct Context : asio::io_context {
    using io_context::io_context;
    using io_context::shutdown;
  };
  struct Pool : asio::thread_pool {
    using thread_pool::thread_pool;
    using thread_pool::shutdown;
  };
  Context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Pool blocking_;
  Pool transfers_;
  std::stop_source stopping_;
  std::vector<std::thread> threads_;
  std::mutex lanes_mu_;
  std::map<std::string, std::unique_ptr<Lane>, std::less<>> lanes_;  // under lanes_mu_
  bool stopped_ = false;
};

// Runs `fn` on the main thread (GLib's default main context), after what is queued there already.
void post_main(std::function<void()> fn);

// Names the calling thread (shown by debuggers and /proc).
void name_thread(const char* name);

}  // namespace hx
