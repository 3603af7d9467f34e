// The data tab's view of the data folder: files and bytes by area, clearing one of the two stores
// of the pages and plugins, and the folder an area lives in.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "appdata/folder.hpp"
#include "lib/json.hpp"

namespace hx::appdata {

// {"folder", "parts": [{"id","files","bytes"} × 8 in their fixed order], "total"}. `folder` is the
// data folder's path as text; what can't be read counts as empty.
Json overview(const std::optional<Folder>& data_root, const std::string& folder_text);

// The folder of a part that can be cleared ("values", "plugin-data"); nothing for any other.
std::optional<std::string_view> clearable_folder(std::string_view part);
// Removes the value files (or plugin store files) at the top of that folder; answers how many.
uint64_t clear_part(const std::optional<Folder>& data_root, std::string_view part);

// The area folder that data_open_folder shows for `part`; nothing means the data folder itself.
std::optional<std::string_view> openable_folder(const std::optional<std::string>& part);

}  // namespace hx::appdata
