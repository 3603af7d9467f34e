// The long-lived states of the process (AppState, the subsystems' own states, Devices, Hotkeys,
// Remote), registered once by type and looked up by type from any thread. Each state type names itself with a static
// `kTypeName`, which the fatal stop for a missing state quotes.
#pragma once
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "lib/diag.hpp"

namespace hx {

class StateRegistry {
 public:
  // Registers `state`. A second registration of the same type is ignored (the first stays).
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mu_);
    states_.try_emplace(std::type_index(typeid(T)), std::move(state));
  }

  // The registered state, or an empty pointer.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // A share of the registered state, for what keeps it beyond a call; a fatal stop like state().
  template <class T>
  std::shared_ptr<T> shared() const {
    auto s = try_state<T>();
    if (!s) fatal(std::string("state() called before manage() for ") + std::string(T::kTypeName));
    return s;
  }

  // The registered state; asking for one that was never registered is a fatal stop.
  template <class T>
  T& state() const { return *shared<T>(); }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace hx
