// Remote: the phone remote's state, registered right after Hotkeys. It starts with a fresh
// pairing code; the phone server is not running and its file is read later, once.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "remote/pairing.hpp"

namespace hx {

class Remote {
 public:
  static constexpr std::string_view kTypeName = "hx::remote::Remote";

  static std::shared_ptr<Remote> make_initial() {
    auto r = std::make_shared<Remote>();
    r->pairing_code_ = new_pairing_code();
    return r;
  }

  std::string pairing_code() const {
    std::lock_guard lock(mu_);
    return pairing_code_;
  }

 private:
  mutable std::mutex mu_;
  std::string pairing_code_;
};

}  // namespace hx
