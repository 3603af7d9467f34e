// The network counters of the whole process: the requests of the app's own HTTP clients with
// their sent and received bytes, and the bytes of the OBS connection. Writers add with atomic
// additions and take no lock; app_stats reads them.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace hx {

struct NetCounters {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> sent_bytes{0};
  std::atomic<std::uint64_t> received_bytes{0};
  std::atomic<std::uint64_t> obs_sent_bytes{0};
  std::atomic<std::uint64_t> obs_received_bytes{0};
};

// What every exchange adds to the sent and received bytes besides its bodies (its heads).
inline constexpr std::uint64_t kExchangeOverhead = 500;

NetCounters& net_counters();

// One completed request of the app's own clients: 1 request, the request body's length + 500
// sent (500 without a body), the answer body's length + 500 received.
void count_exchange(std::size_t request_body_bytes, std::size_t answer_body_bytes);

// One message sent to or read from OBS.
void count_obs_sent(std::size_t bytes);
void count_obs_received(std::size_t bytes);

}  // namespace hx
