// Deep links among a launch's arguments: absolute URLs of the application's own scheme. Links of
// any other scheme, and arguments that aren't URLs, are never delivered.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace hx {

std::vector<std::string> deep_links_among(const std::vector<std::string>& args, std::string_view scheme);

// The payload of "deep-link://new-url": a JSON array of the URL texts.
std::string deep_link_payload(const std::vector<std::string>& urls);

}  // namespace hx
