// The pages' value store: "data" in the data folder, one file a value, named by its key and
// ".json" when the text is one JSON document, else ".txt". The text is kept byte for byte.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "appdata/folder.hpp"
#include "lib/command_error.hpp"
#include "lib/outcome.hpp"

namespace hx::appdata {

inline constexpr std::string_view kValuesFolder = "data";
inline constexpr size_t kMaxValueBytes = 8 * 1024 * 1024;
// New values stop once the folder holds this many entries of any kind; read_values reads as
// many, so a backup never leaves a stored value out.
inline constexpr size_t kMaxEntries = 800;

// The key rule, then the size limit: the refusal of a value before any file is touched.
std::optional<CommandError> refuse_value(std::string_view key, std::string_view value);

// Checks a value against the key rule and the limits, then stores it and removes its twin of the
// other extension. The whole body of data_write; restores store every value through it too.
Outcome<Unit, CommandError> check_value_limits(const Folder& data_root, std::string_view key,
                                               std::string_view value);

// Deletes a key's files; only a key that breaks the rule is an error.
Outcome<Unit, CommandError> remove_value(const std::optional<Folder>& data_root, std::string_view key);

// The stored values by key (at most kMaxEntries); what can't be read is left out, never an error.
std::map<std::string, std::string> read_values(const Folder& data_root);

}  // namespace hx::appdata
