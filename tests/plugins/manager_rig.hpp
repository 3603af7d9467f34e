// A plugin manager over the plugin test host (its folders, recording platform, step clock and
// test functions), registered in a command harness without setup, so tests call the plugin
// commands by name as the pages do.
#pragma once
#include <memory>
#include <string>

#include "harness.hpp"
#include "plugin_host.hpp"
#include "plugins/manager.hpp"

namespace hx::test {

inline HarnessOptions without_setup() {
  HarnessOptions options;
  options.run_setup = false;
  return options;
}

// Enables a plugin of the host's plugins folder in `manager` with every permission it declares
// granted and waits until its main file has run; the plugin's shared record.
inline std::shared_ptr<plugins::PluginShared> enable_plugin(PluginHost& host, plugins::PluginManager& manager,
                                                          const std::string& id) {
  const size_t earlier = host.platform().calls().size();
  manager.rescan_plugins();
  auto m = plugins::read_plugin_folder(host.plugins_folder() / id);
  std::vector<std::string> all = m ? m->permissions : std::vector<std::string>{};
  if (m) all.insert(all.end(), m->optional_permissions.begin(), m->optional_permissions.end());
  (void)manager.set_plugin_enabled(id, true, all);
  auto running = manager.running_plugin(id);
  if (!running) return nullptr;
  // The main file has run once its "loaded in" line is out (or the start has failed); the
  // manager's own events may come in between, so the flag alone doesn't say it.
  size_t seen = 0;
  host.platform().wait_for([&](const PlatformCall& c) {
    if (seen++ < earlier) return false;
    if (running->shared->fatal_error()) return true;
    return c.name == "plugin://log" && c.payload.value("plugin", "") == id && c.payload.contains("entry") &&
           c.payload["entry"].value("message", "").starts_with("loaded in");
  });
  return running->shared;
}

struct ManagerRig {
  PluginHost host;
  Harness harness{without_setup()};
  std::shared_ptr<plugins::PluginManager> manager = plugins::PluginManager::create(
      {host.plugins_folder().parent_path(), host.platform_share(), host.clock_share(), test_api()});

  ManagerRig() { harness.app().states().manage(manager); }

  std::filesystem::path state_file() const { return manager->state_file(); }

  // Writes the plugin, enables it with every permission it declares granted and waits until its
  // main file has run; the plugin's shared record.
  std::shared_ptr<plugins::PluginShared> start(const std::string& id, const std::string& main = "",
                                               const std::string& extra = "") {
    host.write_plugin(id, main, "1.0.0", extra);
    return enable(id);
  }
  // The same for a plugin folder already in the plugins folder (a copied fixture).
  std::shared_ptr<plugins::PluginShared> enable(const std::string& id) { return enable_plugin(host, *manager, id); }
  // The answer as text: the JSON, or "error: " and the sentence.
  std::string call(const char* command, const Json& args = Json::object()) {
    auto a = harness.call(command, args);
    return a.kind == hx::Answer::Kind::Error ? "error: " + a.error : a.value.dump();
  }
  Json value(const char* command, const Json& args = Json::object()) { return harness.call(command, args).value; }
};

}  // namespace hx::test
