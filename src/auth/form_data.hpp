// application/x-www-form-urlencoded: writing pairs (token requests, the authorisation address)
// and reading one value of a query (links that come back from the browser).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hx::auth {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x+y", in the given order; bytes outside *-._ and alphanumerics are percent-encoded and
// a space becomes "+".
std::string form_encode(const FormFields& fields);

// The value of the first pair named `name` in `query` (without its "?"), decoded as form data
// (percent escapes, "+" as a space); nothing when no pair has that name.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace hx::auth
