#include "platform/deep_links.hpp"

#include "lib/json.hpp"
#include "lib/url.hpp"

namespace hx {

std::vector<std::string> deep_links_among(const std::vector<std::string>& args, std::string_view scheme) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    // Leading or trailing blanks would be dropped by the parser; such text is not a link as given.
    if (arg.empty() || arg.front() <= ' ' || arg.back() <= ' ') continue;
    auto url = parse_url(arg);
    if (url && url->scheme() == scheme) out.push_back(arg);
  }
  return out;
}

std::string deep_link_payload(const std::vector<std::string>& urls) {
  return Json(urls).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace hx
