// The account, registered as its own state. Lock order: restore_lock, then tokens_lock, then publish_mu,
// then state_mu; pending_mu is never held with another.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "auth/async_lock.hpp"
#include "auth/auth_state.hpp"
#include "auth/pending.hpp"
#include "lib/clock.hpp"

namespace hx::auth {

// The in-memory token cache. The access token never leaves memory.
struct SessionTokens {
  std::string access;  // may be empty: refresh before use
  std::string refresh;
  Clock::TimePoint expiry;
};

struct Account {
  static constexpr std::string_view kTypeName = "hx::auth::Account";

  // The state the pages see; held only to copy or replace it.
  mutable std::mutex state_mu;
  AuthState state = SignedOut{};

  // Orders each state change with its "auth://changed", so the last event is the last state,
  // and guards `epoch`. A sign-in or sign-out moves the epoch on; work that began in an earlier
  // epoch (a profile fetch, a refresh's offline mark) then publishes nothing and writes nothing.
  std::mutex publish_mu;
  uint64_t epoch = 0;

  // Held for a whole refresh or code exchange, network included.
  AsyncLock tokens_lock;
  std::optional<SessionTokens> tokens;  // only with tokens_lock held

  AsyncLock restore_lock;
  std::atomic<bool> restored{false};

  // Also held across the Keychain step that goes with a change of `pending`, so the two copies
  // change together; taken only on the blocking pool or the main thread.
  mutable std::mutex pending_mu;
  std::optional<Pending> pending;
};

}  // namespace hx::auth
