#include "plugins/json_text.hpp"

#include <charconv>

namespace hx::plugins {

std::string line_and_column(std::string_view text, size_t byte) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;  // columns count characters, not the continuation bytes of one
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The core reader names a byte ("syntax error at byte 12: …"); a person editing plugin.json
// looks for a line and a column instead.
Outcome<Json, std::string> parse_json_text(std::string_view text) {
  auto parsed = parse_strict(text);
  if (parsed) return std::move(parsed).value();
  std::string error = parsed.error();
  constexpr std::string_view kAt = "at byte ";
  const size_t at = error.find(kAt);
  if (at == std::string::npos) return fail(std::move(error));
  const char* digits = error.data() + at + kAt.size();
  size_t byte = 0;
  const auto [end, ec] = std::from_chars(digits, error.data() + error.size(), byte);
  if (ec != std::errc()) return fail(std::move(error));
  const size_t digits_end = static_cast<size_t>(end - error.data());
  return fail(error.substr(0, at) + "at " + line_and_column(text, byte) + error.substr(digits_end));
}

Outcome<PluginJson, std::string> parse_plugin_json(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return fail(parsed.error());
  return PluginJson(*parsed);
}

std::string compact_text(const PluginJson& value) {
  return value.dump(-1, ' ', false, PluginJson::error_handler_t::replace);
}

}  // namespace hx::plugins
