#include "live/live_task.hpp"

#include <atomic>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include "lib/diag.hpp"

namespace hx::live {

// The cancellation signal lives here, shared by the handle and the running task, so that it
// outlives every operation that holds its slot. Everything touching it runs on the strand.
struct LiveTask::Impl {
  explicit Impl(asio::io_context& io) : strand(asio::make_strand(io)) {}
  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal signal;
  std::stop_source stop;
  std::atomic<bool> done{false};
};

namespace {

Task<void> hold(std::shared_ptr<LiveTask::Impl> impl, Task<void> body) {
  (void)impl;
  co_await std::move(body);
}

}  // namespace

std::shared_ptr<LiveTask> LiveTask::spawn(Runtime& runtime,
                                          std::function<Task<void>(std::stop_token)> make) {
  auto impl = std::make_shared<Impl>(runtime.io());
  Task<void> body = make(impl->stop.get_token());
  Task<void> task = hold(impl, std::move(body));
  auto finished = [impl](std::exception_ptr e) {
    impl->done = true;
    if (!e) return;
    try {
      try {
        std::rethrow_exception(e);
      } catch (const asio::multiple_exceptions& both) {
        // The two loops of a session were stopped together: the first one's reason tells.
        std::rethrow_exception(both.first_exception());
      }
    } catch (const boost::system::system_error& ex) {
      if (ex.code() != asio::error::operation_aborted)
        diag(std::string("[live] a session ended with an error: ") + ex.what());
    } catch (const std::exception& ex) {
      diag(std::string("[live] a session ended with an error: ") + ex.what());
    } catch (...) {
      diag("[live] a session ended with an unknown error");
    }
  };
  asio::co_spawn(impl->strand, std::move(task),
                 asio::bind_cancellation_slot(impl->signal.slot(), std::move(finished)));
  return std::shared_ptr<LiveTask>(new LiveTask(std::move(impl)));
}

LiveTask::~LiveTask() = default;

void LiveTask::abort() {
  impl_->stop.request_stop();
  asio::post(impl_->strand, [impl = impl_] {
    if (!impl->done) impl->signal.emit(asio::cancellation_type::terminal);
  });
}

bool LiveTask::finished() const { return impl_->done; }

}  // namespace hx::live
