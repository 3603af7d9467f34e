// The name under which the maker's service lists this computer: the COMPUTERNAME variable when it
// is set and not blank, else the host name, cleaned, followed by " (Halvetrix Desktop)".
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace hx::auth {

// From this process's environment and the kernel's host name.
std::string device_label();

// The same from given sources; nullopt is a source that isn't there.
std::string device_label_from(std::optional<std::string_view> computername,
                              std::optional<std::string_view> hostname);

}  // namespace hx::auth
