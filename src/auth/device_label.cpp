#include "auth/device_label.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace hx::auth {

namespace {

constexpr size_t kMaxChars = 60;

// Code points of UTF-8 text; bytes that don't form a character are dropped.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 0x2) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Unicode White_Space (the controls among them are already gone when this is asked).
bool is_space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool blank(std::string_view s) {
  for (char32_t c : decode(s))
    if (!is_space(c)) return false;
  return true;
}

std::optional<std::string> host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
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
  while (source.size() >= kLocal.size() && source.substr(source.size() - kLocal.size()) == kLocal)
    source.remove_suffix(kLocal.size());

  std::vector<char32_t> kept;
  for (char32_t c : decode(source)) {
    if (is_control(c)) continue;
    if (kept.size() == kMaxChars) break;
    kept.push_back(c);
  }
  size_t b = 0, e = kept.size();
  while (b < e && is_space(kept[b])) ++b;
  while (e > b && is_space(kept[e - 1])) --e;
  std::string label;
  for (size_t i = b; i < e; ++i) encode(kept[i], label);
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
