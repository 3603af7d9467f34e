#include "plugins/manager_platform.hpp"

#include <shared_mutex>

#include "app/app.hpp"
#include "app/event.hpp"
#include "auth/secrets.hpp"
#include "live/hub.hpp"

namespace hx::plugins {

namespace {

// Holds the application only until the manager detaches it; every use holds the lock for
// reading, so the detach waits for the uses in progress.
class AppPlatform final : public Platform {
 public:
  AppPlatform(App& app, std::filesystem::path data_dir) : app_(&app), data_dir_(std::move(data_dir)) {}

  // The names reach here from the plugin area's own event constants.
  void emit(std::string_view event, const PluginJson& payload) override {
    std::shared_lock lock(mu_);
    if (app_) (void)publish(*app_, Event{event, Audience::windows}, Json(payload));
  }
  std::filesystem::path plugin_data_dir() const override { return data_dir_ / "plugin-data"; }
  void keep_awake(std::string_view, bool) override {}
  void release_plugin_devices(std::string_view) override {}
  std::vector<live::LiveState> live_snapshot() const override {
    std::shared_lock lock(mu_);
    auto hub = app_ ? app_->states().try_state<live::LiveHub>() : nullptr;
    return hub ? hub->states() : std::vector<live::LiveState>{};
  }
  std::vector<live::ChatMessage> recent_chat(std::size_t count,
                                             const std::optional<std::string>& video_id) const override {
    std::shared_lock lock(mu_);
    auto hub = app_ ? app_->states().try_state<live::LiveHub>() : nullptr;
    return hub ? live::recent_chat(*hub, count, video_id) : std::vector<live::ChatMessage>{};
  }
  // The secret store is the process's own, so it answers after a detach too.
  std::optional<std::string> secret_get(std::string_view item) override { return hx::secret_get(item); }
  Outcome<Unit, std::string> secret_set(std::string_view item, std::optional<std::string_view> text) override {
    if (text) return hx::secret_set(item, *text);
    hx::secret_delete(item);
    return Unit{};
  }
  void detach() override {
    std::unique_lock lock(mu_);
    app_ = nullptr;
  }

 private:
  mutable std::shared_mutex mu_;
  App* app_;
  const std::filesystem::path data_dir_;
};

}  // namespace

std::shared_ptr<Platform> app_platform(App& app, std::filesystem::path data_dir) {
  return std::make_shared<AppPlatform>(app, std::move(data_dir));
}

}  // namespace hx::plugins
