// Plugin interfaces, the native half: the surfaces every running plugin has drawn (`UiRegistry`,
// owned by the plugin manager and shared by every plugin thread and command), the conversion of
// a Lua interface tree to JSON with its limits, the binding of a tree's functions to named
// callbacks on the plugin thread, and the road of an interface event from a page back to the
// plugin. A tree is converted once, on the plugin thread; every window gets the same JSON in one
// "plugin://ui" event.
#pragma once
#include <lua5.4/lua.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx::plugins {

class Platform;
class PluginDirectory;
struct PluginContext;

inline constexpr int kUiMaxDepth = 25;                // levels 0 to 24
inline constexpr size_t kUiMaxElements = 2000;
inline constexpr size_t kUiMaxTextChars = 20'000;
inline constexpr size_t kUiMaxTreeBytes = 400'000;
// The texts of a tree (keys and strings) past this many bytes end its conversion as too big:
// twice the limit, so that keys a tree repeats or replaces never fail one that would fit.
inline constexpr size_t kUiTextBytesCutOff = 2 * kUiMaxTreeBytes;
inline constexpr size_t kUiEventMaxNameBytes = 100;   // a target or a handler name in an event
inline constexpr size_t kUiEventMaxValueBytes = 65'536;

inline constexpr std::string_view kUiTooDeep = "the interface is nested too deeply (or a table contains itself)";
inline constexpr std::string_view kBadUiEvent = "That isn't a valid interface event.";
inline constexpr std::string_view kUiValueTooBig = "That value is too big.";

// One drawn surface of one plugin. `target` is the surface key ("window:" + key, "panel:" + id,
// "settings", "modal:" + id …); `meta` is null when none was given.
struct UiSurface {
  std::string plugin;
  std::string target;
  Json tree;
  Json meta;
};
// {"plugin", "target", "tree", "meta"}, as "plugin://ui" and plugin_ui_snapshot carry it.
Json surface_json(const UiSurface& surface);

// Every surface of every running plugin, in (plugin id, key) byte order; callable from any
// thread. The map's lock is held only while the map is read or changed: events go out without
// it (a store emits first, a removal after), and it is never taken under the manager's lock.
class UiRegistry {
 public:
  explicit UiRegistry(std::shared_ptr<Platform> platform);

  // Emits "plugin://ui" with the surface, then stores it in place of any earlier one. `current`,
  // when given, is asked before the event and again under the lock: a drawing from an instance
  // that is no longer the plugin's own (a thread let go by its stop) is not kept, and an event it
  // already sent is taken back by a removal. False when it was not kept.
  bool set_ui_surface(const std::string& plugin, const std::string& key, Json tree, Json meta,
                      const std::function<bool()>& current = {});
  std::optional<UiSurface> get_ui_surface(const std::string& plugin, const std::string& key) const;
  // Removes the surface; only when one was stored emits {"plugin", "target", "tree": null}.
  // `current`, when given, is asked under the lock: an instance let go by its stop takes nothing
  // away from the one that followed it.
  void remove_ui_surface(const std::string& plugin, const std::string& key, const std::function<bool()>& current = {});
  std::vector<UiSurface> ui_snapshot() const;
  // The keys of one plugin's surfaces, in order.
  std::vector<std::string> targets_of(const std::string& plugin) const;

 private:
  void emit(const Json& payload) const;
  const std::shared_ptr<Platform> platform_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, UiSurface> surfaces_;
};

// The naming step of one conversion: registers the function on top of the stack, pops it and
// answers its name.
using UiNamer = std::function<std::string(lua_State*)>;

// What one conversion has used so far: values converted (every value counts, keys don't) and
// bytes of texts (keys and strings, as converted).
struct UiTally {
  size_t elements = 0;
  size_t text_bytes = 0;
};
// The value at `index` as an interface tree; `tally` is shared by the whole conversion. Tables
// are read raw. The error is the sentence for the plugin.
Outcome<Json, std::string> lua_ui_to_json(lua_State* L, int index, int depth, UiTally& tally, const UiNamer& name);
// The conversion from depth 0 with the size check of its compact text, which is counted as the
// tree is converted.
Outcome<Json, std::string> ui_tree_to_json(lua_State* L, int index, const UiNamer& name);

// Draws the tree at `index` as the surface `key` of the calling plugin. `given` are callbacks
// the caller has already registered for the key ("__closed", "__result"); the call owns them.
// A window's on_close and a dialog's on_result are carried over from the current drawing when
// `given` lacks them. On failure nothing changes (the functions of the attempt are released) and
// the sentence is answered for the caller to raise. `meta` none keeps the stored surface's meta.
Outcome<Unit, std::string> bind_ui_callbacks(lua_State* L, PluginContext& ctx, const std::string& key, int index,
                                             std::optional<Json> meta, std::map<std::string, int> given = {});

// Whether the plugin thread of `ctx` is still its plugin's own: not let go by a stop, and no newer
// instance started. What it draws or takes away counts only then.
bool ui_instance_current(const PluginContext& ctx);

// The checks of plugin_ui_event before delivery: names at most 100 bytes, the value's compact
// text at most 65,536 bytes, and a plugin window (its label begins "plugin__") speaking only for
// its own plugin. The error is the page's sentence.
Outcome<Unit, std::string> check_ui_event(std::string_view caller_label, std::string_view plugin,
                                          std::string_view target, std::string_view handler, const Json& value);
// Sends UiEvent {key, handler, value} to the running plugin; dropped when it isn't running or its
// channel has closed.
void deliver_ui_event(const PluginDirectory& plugins, const std::string& plugin, const std::string& key,
                      const std::string& handler, const Json& value);

// The plugin id and window key of a plugin window's label "plugin__{id}__{key}": the id one or
// more of a-z, 0-9 and "-", the key one or more of a-z, 0-9, "_" and "-". Nothing otherwise.
std::optional<std::pair<std::string, std::string>> plugin_window_parts(std::string_view label);

}  // namespace hx::plugins
