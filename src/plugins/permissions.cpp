/*
 * Turns the permissions a manifest declares and the streamer's saved choices into what a plugin
 * may do. A list of chosen ids is split into grants and denials, the grants are cut down to what
 * the manifest still declares when the plugin starts, and the gate for API calls then looks only
 * at the context's granted set. The manifest's lists serve there just to word the refusal.
 */
#include "plugins/permissions.hpp"

#include <algorithm>
#include <array>

#include "plugins/engine.hpp"

namespace hx::plugins {

std::span<const PermissionInfo> permission_catalogue() { return kPermissionCatalogue; }

const PermissionInfo* find_permission(std::string_view id) {
  for (const auto& p : kPermissionCatalogue)
    if (p.id == id) return &p;
  return nullptr;
}

std::string known_permission_ids() {
  std::string out;
  for (const auto& p : kPermissionCatalogue) {
    if (!out.empty()) out += ", ";
    out += p.id;
  }
  return out;
}

namespace {

bool listed(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

// Optional permissions aren't passed in and so never hold up a decision. With no required
// permissions the answer is true.
bool permissions_decided(const PermissionSet& granted, const PermissionSet& denied,
                         const std::vector<std::string>& permissions) {
  return std::all_of(permissions.begin(), permissions.end(),
                     [&](const std::string& id) { return granted.contains(id) || denied.contains(id); });
}

std::vector<PermissionRow> permission_rows(const std::vector<std::string>& permissions,
                                           const std::vector<std::string>& optional_permissions,
                                           const PermissionSet& granted) {
  std::vector<PermissionRow> rows;
  auto add = [&](const std::string& id, bool optional) {
    const PermissionInfo* info = find_permission(id);
    // An id outside the catalogue has no title or description to show, so it gets no row.
    if (!info) return;
    rows.push_back({id, std::string(info->title), std::string(info->description), info->sensitive,
                    granted.contains(id), optional});
  };
  for (const auto& id : permissions) add(id, false);
  // An id declared in both lists gets one row, as required.
  for (const auto& id : optional_permissions)
    if (!listed(permissions, id)) add(id, true);
  return rows;
}

// A grant for an id that a newer manifest dropped is left out of the result, while the saved set
// itself stays unchanged.
PermissionSet granted_at_start(const PermissionSet& granted, const std::vector<std::string>& permissions,
                               const std::vector<std::string>& optional_permissions) {
  PermissionSet out;
  for (const auto& id : granted)
    if (listed(permissions, id) || listed(optional_permissions, id)) out.insert(id);
  return out;
}

// With "chat.read" and "network" required, "obs" optional and "network" and "midi" chosen,
// "network" is granted, "chat.read" and "obs" are denied, and "midi" is in neither set. An empty
// choice denies everything declared.
PermissionDecisions apply_grant_list(const std::vector<std::string>& permissions,
                                     const std::vector<std::string>& optional_permissions,
                                     const std::vector<std::string>& chosen) {
  PermissionSet declared(permissions.begin(), permissions.end());
  declared.insert(optional_permissions.begin(), optional_permissions.end());
  PermissionDecisions out;
  for (const auto& id : chosen)
    if (declared.contains(id)) out.granted.insert(id);
  for (const auto& id : declared)
    if (!out.granted.contains(id)) out.denied.insert(id);
  return out;
}

Outcome<Unit, std::string> require_permission(const PluginContext& ctx, std::string_view name,
                                              std::string_view permission) {
  const std::string p(permission);
  if (ctx.granted.contains(p)) return Unit{};
  const std::string call = std::string(name) + "()";
  // The optional list is looked at first, so an id declared in both lists gets the advice to call
  // plugin.request.
  if (listed(ctx.manifest.optional_permissions, permission))
    return fail(call + " needs the \"" + p + "\" permission, which this plugin asks for when it needs it: call plugin.request(\"" +
                p + "\", why, function(ok) … end) first");
  if (listed(ctx.manifest.permissions, permission))
    return fail(call + " needs the \"" + p +
                "\" permission, which has not been approved. Enable the plugin in the Plugins page and approve it.");
  return fail(call + " needs the \"" + p + "\" permission. Add it to \"permissions\" in plugin.json.");
}

void count_api_call(PluginContext& ctx, std::string_view name) {
  // Counting doesn't depend on tracing, which only adds the console line below.
  ctx.shared->update_stats([&](PluginStats& s) { s.api_calls[std::string(name)] += 1; });
  if (ctx.shared->trace) console_log(*ctx.shared, Level::Debug, "api", std::string(name) + "()");
}

}  // namespace hx::plugins
