// Secrets (tokens and passwords) live in the system keyring under the service
// "app.halvetrix.desktop", one item per key, and nowhere else: never in a file, never in a log
// line (only the key is ever written). With no Secret Service running, they are kept in memory
// for this run only.
//
// Keys in use: "refresh-token", "pending-sign-in", "obs-password", "ha:token",
// "donations:<provider>", "light:<id>", "plugin.<id>.<name>".
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"

namespace hx {

// The item's text; nothing when it is missing, empty or unreadable (the last with a diagnostic).
std::optional<std::string> secret_get(std::string_view key);
// Creates or replaces the item; the error is the sentence shown to the streamer.
Outcome<Unit, std::string> secret_set(std::string_view key, std::string_view text);
// Removes the item; a missing item is no error.
void secret_delete(std::string_view key);
// Removes every item whose key begins with `prefix` (a deleted plugin's "plugin.<id>."); failures
// are only logged, as secret_delete's are.
void secret_delete_prefix(std::string_view prefix);

}  // namespace hx
