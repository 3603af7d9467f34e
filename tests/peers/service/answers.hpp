// What the fake service's parts answer with and read: JSON replies with the service's error shape
// ({"error": {code, message, details}}), its times, and the fields of forms and queries.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "peers/https_server.hpp"

namespace hx::peers {

Reply service_json(int status, const Json& body);
Reply service_error(int status, std::string code, std::string message, Json details = nullptr);
std::string service_time(std::chrono::system_clock::time_point t);  // "2026-12-18T09:30:00Z"

std::string url_decoded(std::string_view s);   // "%2F" as "/"; "+" stays
std::string form_decoded(std::string_view s);  // and "+" as a space
using Form = std::vector<std::pair<std::string, std::string>>;
Form parse_form(std::string_view s);  // "a=1&b=x+y" (a query without its "?")
std::optional<std::string> form_field(const Form& f, std::string_view name);

}  // namespace hx::peers
