#include "app/graphics_flag.hpp"

#include <atomic>

namespace hx {

namespace {
// 0: not set yet, 1: off, 2: on.
std::atomic<int> flag{0};
}  // namespace

bool graphics_flag() { return flag.load(std::memory_order_relaxed) != 1; }

void set_graphics_flag(bool on) {
  int unset = 0;
  flag.compare_exchange_strong(unset, on ? 2 : 1, std::memory_order_relaxed);
}

}  // namespace hx
