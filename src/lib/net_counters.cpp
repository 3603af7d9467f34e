/*
 * Keeps one set of traffic totals for the process, which the counting functions reach through a
 * shared accessor.
 */
#include "lib/net_counters.hpp"

namespace hx {

NetCounters& net_counters() {
  // Built once, on the first call, even if several threads race to it.
  static NetCounters counters;
  return counters;
}

void count_exchange(std::size_t request_body_bytes, std::size_t answer_body_bytes) {
  NetCounters& c = net_counters();
  // Relaxed additions lose no count, but a reader may see the request before its bytes.
  c.requests.fetch_add(1, std::memory_order_relaxed);
  c.sent_bytes.fetch_add(kExchangeOverhead + request_body_bytes, std::memory_order_relaxed);
  c.received_bytes.fetch_add(kExchangeOverhead + answer_body_bytes, std::memory_order_relaxed);
}

void count_obs_sent(std::size_t bytes) { net_counters().obs_sent_bytes.fetch_add(bytes, std::memory_order_relaxed); }

void count_obs_received(std::size_t bytes) {
  net_counters().obs_received_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace hx
