// The permission catalogue: the 36 things a plugin may be allowed to do, in the order the
// plugins page and the manifest's error sentence list them.
#pragma once
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/outcome.hpp"

namespace hx::plugins {

struct PermissionInfo {
  std::string_view id, title, description;
  bool sensitive = false;
};

std::span<const PermissionInfo> permission_catalogue();
// The row with exactly this id, or nullptr.
const PermissionInfo* find_permission(std::string_view id);
// The ids in catalogue order, joined with ", ".
std::string known_permission_ids();

using PermissionSet = std::set<std::string>;

// One row of a plugin's permission list as the plugins page shows it.
struct PermissionRow {
  std::string id, title, description;
  bool sensitive = false;
  bool granted = false;   // in the saved grants
  bool optional = false;  // not among the manifest's required permissions
};

// Every required permission is either granted or denied.
bool permissions_decided(const PermissionSet& granted, const PermissionSet& denied,
                         const std::vector<std::string>& permissions);
// The required permissions in manifest order, then the optional ones that aren't required.
std::vector<PermissionRow> permission_rows(const std::vector<std::string>& permissions,
                                           const std::vector<std::string>& optional_permissions,
                                           const PermissionSet& granted);
// The saved grants the manifest still declares: what a starting plugin may use.
PermissionSet granted_at_start(const PermissionSet& granted, const std::vector<std::string>& permissions,
                               const std::vector<std::string>& optional_permissions);

struct PermissionDecisions {
  PermissionSet granted, denied;
};
// The streamer's list of allowed ids: declared ids in it are granted, every other declared id
// is denied; ids the plugin doesn't declare are dropped.
PermissionDecisions apply_grant_list(const std::vector<std::string>& permissions,
                                     const std::vector<std::string>& optional_permissions,
                                     const std::vector<std::string>& chosen);

struct PluginContext;
// The check every gated API function makes before its work; `name` is the qualified function
// name (chats.get). The error is the sentence the plugin sees.
Outcome<Unit, std::string> require_permission(const PluginContext& ctx, std::string_view name,
                                              std::string_view permission);
// Counts a call of `name` and, while tracing is on, writes "{name}()" to the console.
void count_api_call(PluginContext& ctx, std::string_view name);

}  // namespace hx::plugins
