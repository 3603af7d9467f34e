// The permission catalogue: the 36 things a plugin may be allowed to do, in the order the
// plugins page and the manifest's error sentence list them.
#pragma once
#include <span>
#include <string>
#include <string_view>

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

}  // namespace hx::plugins
