#include "appdata/value_text.hpp"

#include <algorithm>

#include "lib/json.hpp"

namespace hx::appdata {

namespace {

constexpr int kMaxLevels = 127;

// Nesting of a parsed value; the reader already stopped anything deeper than its own bound.
int levels(const Json& v) {
  if (!v.is_structured()) return 0;
  int deepest = 0;
  for (const auto& item : v) deepest = std::max(deepest, levels(item));
  return deepest + 1;
}

}  // namespace

Outcome<Json, std::string> parse_document(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return parsed;
  if (levels(*parsed) > kMaxLevels) return fail("nesting deeper than " + std::to_string(kMaxLevels));
  return parsed;
}

bool is_json_document(std::string_view text) { return parse_document(text).ok(); }

}  // namespace hx::appdata
