// The paths of the shell's own schemes: pages at hx://localhost/<path> served from the asset
// table, commands at ipc://localhost/<url-encoded command name>.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx {

inline constexpr std::string_view kPageScheme = "hx";
inline constexpr std::string_view kCommandScheme = "ipc";
inline constexpr std::string_view kHost = "localhost";

// The percent-decoded path of `uri` when it is <scheme>://localhost/…, without query and fragment;
// nullopt for another scheme or host, or a path that doesn't decode (a NUL byte included).
std::optional<std::string> local_path(std::string_view uri, std::string_view scheme);

// The asset paths a decoded request path may name, in the order they are tried: "/" and "/x/"
// name their index.html; "/x" names "/x" and then "/x.html". Empty for paths that name no asset
// (relative, with "." or ".." segments, or with a backslash).
std::vector<std::string> asset_candidates(std::string_view path);

// The command name of an ipc://localhost/<name> request, decoded; nullopt when there is none.
std::optional<std::string> command_of(std::string_view uri);

}  // namespace hx
