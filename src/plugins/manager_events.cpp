// Named events for plugins: who receives one, its delivery, the bus between plugins, the names the
// pages may send, and the OBS client's road in. Recipients are chosen under the manager's lock and
// served after it is released; posting never blocks, and a post into a plugin whose thread has
// ended fails quietly.
#include <algorithm>
#include <array>

#include "obs/events.hpp"
#include "plugins/manager.hpp"
#include "points/store.hpp"

namespace hx::plugins {

namespace {

// Tried in this order; a name that is only a prefix ("goals.") is accepted.
constexpr std::array<std::string_view, 11> kAppEventPrefixes{
    "events.", "media.", "points.", "goals.", "donations.", "app.", "speech.", "captions.", "remote.", "deck.", "hotkeys.",
};

// Holds the manager weakly, so whoever keeps this listener doesn't keep the manager alive. Once
// the manager is gone, a broadcast does nothing and listens answers false.
class ObsRoad final : public obs::ObsPluginListener {
 public:
  explicit ObsRoad(std::weak_ptr<PluginManager> manager) : manager_(std::move(manager)) {}

  void broadcast(std::string_view event, const Json& payload) override {
    if (auto manager = manager_.lock()) manager->broadcast_event(event, PluginJson(payload));
  }

  bool listens(std::string_view event) override {
    auto manager = manager_.lock();
    return manager && manager->has_listener(event);
  }

 private:
  std::weak_ptr<PluginManager> manager_;
};

}  // namespace

// The length is tested first, and a name of exactly kMaxAppEventBytes still passes.
// "points.change" is accepted through "points."; "stream.start" and "bus:scores" match no prefix,
// so a page can't imitate the manager's own stream events or a message from another plugin.
bool app_may_emit(std::string_view event) {
  if (event.size() > kMaxAppEventBytes) return false;
  for (auto prefix : kAppEventPrefixes)
    if (event.starts_with(prefix)) return true;
  return false;
}

std::string cant_send_to_plugins(std::string_view event) {
  return "the app can't send \"" + std::string(event) + "\" to plugins";
}

// Collects the running plugins that `wanted` picks, without the one named by `skip`; with `loaded`
// set, plugins that haven't finished loading are left out too. The predicate runs while mu_ is
// held, so it must stay short and must not call a method that locks mu_.
std::vector<EventRecipient> PluginManager::recipients(const std::function<bool(const PluginShared&)>& wanted,
                                                      bool loaded, std::string_view skip) const {
  std::vector<EventRecipient> out;
  std::lock_guard lock(mu_);
  for (const auto& [id, entry] : entries_) {
    if (id == skip || !entry.running) continue;
    const auto& shared = entry.running->shared;
    if (!shared->running || (loaded && !shared->loaded) || !wanted(*shared)) continue;
    // The row carries its own id, sender and shared state, so it can still be used after the lock
    // is released, even when forget_plugin erases the entry in between.
    out.push_back({id, entry.running->sender, shared});
  }
  return out;
}

std::vector<EventRecipient> PluginManager::event_recipients(std::string_view event) const {
  return recipients([&](const PluginShared& s) { return s.subscribes(event); });
}

void PluginManager::broadcast_event(std::string_view event, const PluginJson& payload) {
  for (auto& r : event_recipients(event)) (void)r.sender->send(NamedEvent{std::string(event), payload});
}

// Sends to each subscriber of the bus except the sender itself, including plugins still loading,
// and returns the ids whose send_bus answered full. Other outcomes aren't reported.
std::vector<std::string> PluginManager::bus_publish(const std::string& sender, const std::string& bus,
                                                     const PluginJson& data, size_t bytes) {
  // Bus "scores" becomes the event "bus:scores", the name a plugin has to be subscribed to.
  const std::string event = "bus:" + bus;
  const auto chosen = recipients([&](const PluginShared& s) { return s.subscribes(event); }, false, sender);
  std::vector<std::string> full;
  for (const auto& r : chosen) {
    // Built anew for each recipient because send_bus takes it by move. A size of 0 is passed as 1,
    // so no message counts as weightless.
    NamedEvent message{event, PluginJson{{"data", data}, {"from", sender}}, std::max<size_t>(bytes, 1)};
    if (r.sender->send_bus(std::move(message)) == BusSend::full) full.push_back(r.id);
  }
  return full;
}

// Passes false for `loaded`, so a subscription made by a plugin that is still loading counts as
// well.
bool PluginManager::has_listener(std::string_view event) const {
  return !recipients([&](const PluginShared& s) { return s.subscribes(event); }, false).empty();
}

// The router may outlive the manager; it then returns an empty list, the same answer as when no
// recipient was full. weak_from_this needs a manager owned by a shared_ptr.
BusRouter PluginManager::bus_router() {
  return [weak = weak_from_this()](const std::string& sender, const std::string& bus, PluginJson data,
                                   size_t bytes) -> std::vector<std::string> {
    if (auto manager = weak.lock()) return manager->bus_publish(sender, bus, data, bytes);
    return {};
  };
}

std::shared_ptr<obs::ObsPluginListener> obs_plugin_listener(const std::shared_ptr<PluginManager>& manager) {
  return std::make_shared<ObsRoad>(manager);
}

std::function<void(const points::PointsChange&)> points_change_listener(const std::shared_ptr<PluginManager>& manager) {
  return [weak = std::weak_ptr<PluginManager>(manager)](const points::PointsChange& change) {
    auto m = weak.lock();
    if (!m) return;
    constexpr std::string_view kEvent = "points.change";
    const auto chosen = m->event_recipients(kEvent);
    // Without a recipient the payload isn't built; otherwise it is built once and copied into each
    // event.
    if (chosen.empty()) return;
    const PluginJson payload{{"user", change.user},     {"name", change.name},    {"points", change.points},
                             {"delta", change.delta},   {"reason", change.reason}};
    for (const auto& r : chosen) (void)r.sender->send(NamedEvent{std::string(kEvent), payload});
  };
}

}  // namespace hx::plugins
