// Sends console code to a running plugin and waits for its answer: whether it ran without error.
#pragma once
#include <chrono>
#include <string>

#include "plugins/channel.hpp"
#include "plugins/running.hpp"

namespace hx::bench {

inline bool evaluate(const hx::plugins::RunningPlugin& p, std::string code) {
  auto [slot, reply] = hx::plugins::reply_channel<hx::plugins::EvalResult>();
  p.sender->send(hx::plugins::Eval{std::move(code), std::move(reply)});
  slot->wait_blocking(std::chrono::seconds(60));
  auto result = slot->take();
  return result && result->ok;
}

}  // namespace hx::bench
