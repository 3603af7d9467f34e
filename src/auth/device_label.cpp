/*
 * Builds this computer's label from one of two names. device_label gathers the sources;
 * device_label_from picks one, strips ".local", drops control characters, cuts, trims and adds the
 * suffix. It works on code points, so the cut can't split a UTF-8 sequence.
 */
#include "auth/device_label.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "lib/utf8.hpp"

namespace hx::auth {

namespace {

constexpr size_t kMaxChars = 60;

// Code points of UTF-8 text; bytes that don't form a character are dropped.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    if (utf8_sequence(s, i) == 0) {
      ++i;
      continue;
    }
    out.push_back(next_char(s, i));
  }
  return out;
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Empty text is blank too, and so is text without one valid character, since decode drops the bad
// bytes.
bool blank(std::string_view s) {
  for (char32_t c : decode(s))
    if (!is_white_space(c)) return false;
  return true;
}

std::optional<std::string> host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The length passed leaves the last zeroed byte alone, so the text is always terminated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace

std::string device_label_from(std::optional<std::string_view> computername,
                              std::optional<std::string_view> hostname) {
  std::string_view source;
  if (computername && !blank(*computername)) source = *computername;
  else if (hostname) source = *hostname;

  constexpr std::string_view kLocal = ".local";
  // Repeated, so "studio.local.local" gives "studio"; a bare ".local" leaves nothing and ends as
  // the label without a name.
  while (source.size() >= kLocal.size() && source.substr(source.size() - kLocal.size()) == kLocal)
    source.remove_suffix(kLocal.size());

  std::vector<char32_t> kept;
  for (char32_t c : decode(source)) {
    if (is_control(c)) continue;
    // Control characters were skipped before this count and take none of the 60 places; outer
    // white space does, being trimmed only afterwards.
    if (kept.size() == kMaxChars) break;
    kept.push_back(c);
  }
  size_t b = 0, e = kept.size();
  while (b < e && is_white_space(kept[b])) ++b;
  while (e > b && is_white_space(kept[e - 1])) --e;
  std::string label;
  for (size_t i = b; i < e; ++i) append_char(label, kept[i]);
  return label.empty() ? "Halvetrix Desktop" : label + " (Halvetrix Desktop)";
}

std::string device_label() {
  const char* env = std::getenv("COMPUTERNAME");
  std::optional<std::string_view> computername;
  if (env) computername = env;
  auto host = host_name();
  std::optional<std::string_view> hostname;
  if (host) hostname = *host;
  return device_label_from(computername, hostname);
}

}  // namespace hx::auth
