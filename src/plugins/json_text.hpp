// JSON as the plugin runtime keeps it: objects with their members in ascending byte order of their
// keys, read with the core's strict reader (no duplicate keys, bounded nesting, UTF-8 only) and
// written compactly.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx::plugins {

using PluginJson = nlohmann::json;

// The position of a 1-based byte of `text` as "line L, column C" (both from 1).
std::string line_and_column(std::string_view text, size_t byte);

// Parses one JSON text strictly; the error names the line and column where reading stopped.
Outcome<Json, std::string> parse_json_text(std::string_view text);
Outcome<PluginJson, std::string> parse_plugin_json(std::string_view text);

// Compact text, invalid UTF-8 replaced.
std::string compact_text(const PluginJson& value);

}  // namespace hx::plugins
