#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/url.hpp"

namespace {

using Getter = std::string (hx::Url::*)() const;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the four hex digits of a "\uXXXX" escape at text[i], or -1 when there is none.
int escaped_code_unit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  const std::string digits(text.substr(i + 2, 4));
  char* end = nullptr;
  const long unit = std::strtol(digits.c_str(), &end, 16);
  return end == digits.c_str() + 4 ? static_cast<int>(unit) : -1;
}

// nlohmann::json rejects escapes of unpaired UTF-16 surrogates, which the data uses on purpose.
// A browser turns them into U+FFFD before its URL parser sees them, so the loader does the same.
std::string replace_unpaired_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    const int unit = escaped_code_unit(text, i);
    if (unit < 0) {  // any other escape, "\\" included, is copied whole
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    const int next = escaped_code_unit(text, i + 6);
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 12;
    } else {
      out.append(high || low ? std::string_view("\\uFFFD") : text.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

nlohmann::json load_wpt_cases() {
  const std::string path = HX_SOURCE_DIR "/tests/data/wpt-url/urltestdata.json";
  const std::string text = read_file(path);
  if (text.empty()) ADD_FAILURE() << "cannot read " << path;
  return nlohmann::json::parse(replace_unpaired_surrogates(text));
}

const char* optional_string(const nlohmann::json& v) {
  return v.is_string() ? v.get_ref<const std::string&>().c_str() : nullptr;
}

// Everything the parser got wrong about one case; empty when it matches.
std::vector<std::string> differences(const nlohmann::json& c) {
  static const std::pair<const char*, Getter> kParts[] = {
      {"href", &hx::Url::href},         {"origin", &hx::Url::origin},
      {"protocol", &hx::Url::protocol}, {"username", &hx::Url::username},
      {"password", &hx::Url::password}, {"host", &hx::Url::host},
      {"hostname", &hx::Url::hostname}, {"port", &hx::Url::port},
      {"pathname", &hx::Url::pathname}, {"search", &hx::Url::search},
      {"hash", &hx::Url::hash},
  };
  const bool expect_failure = c.value("failure", false);
  std::optional<hx::Url> base;
  if (const char* base_text = optional_string(c["base"])) {
    auto parsed = hx::parse_url(base_text);
    if (!parsed.ok()) {
      if (expect_failure) return {};
      return {"the base failed to parse: " + parsed.error()};
    }
    base = std::move(parsed).value();
  }
  auto url = hx::parse_url(c["input"].get<std::string>(), base ? &*base : nullptr);
  if (expect_failure) {
    if (url.ok()) return {"expected failure, got " + url->href()};
    return {};
  }
  if (!url.ok()) return {"failed: " + url.error()};
  std::vector<std::string> found;
  for (const auto& [name, getter] : kParts) {
    if (!c.contains(name)) continue;
    const std::string want = c[name].get<std::string>(), got = ((*url).*getter)();
    if (got != want)
      found.push_back(std::string(name) + ": got \"" + got + "\", want \"" + want + "\"");
  }
  return found;
}

std::string describe(const nlohmann::json& c) {
  std::string out = "input " + c["input"].dump();
  if (!c["base"].is_null()) out += " base " + c["base"].dump();
  return out;
}

TEST(UrlWpt, AllCasesMatch) {
  const nlohmann::json cases = load_wpt_cases();
  int total = 0, passed = 0;
  for (const nlohmann::json& c : cases) {
    if (!c.is_object()) continue;  // the data interleaves comment strings
    ++total;
    const std::vector<std::string> found = differences(c);
    if (found.empty()) {
      ++passed;
      continue;
    }
    std::string report = describe(c);
    for (const std::string& d : found) report += "\n    " + d;
    ADD_FAILURE() << report;
  }
  std::cout << "wpt url cases: " << passed << " of " << total << " match\n";
  EXPECT_GT(total, 0);
}

// Host names as browsers map them (UTS #46, non-transitional, no hyphen or length checks).
TEST(Url, InternationalHosts) {
  const struct {
    const char* input;
    const char* want;  // nullptr: the parser refuses it
  } cases[] = {
      {"https://\u2603.example/", "https://xn--n3h.example/"},
      {"https://B\u00FCcher.example/", "https://xn--bcher-kva.example/"},
      {"https://fa\u00DF.example/", "https://xn--fa-hia.example/"},  // not mapped to "ss"
      {"https://example\u3002com/", "https://example.com/"},        // ideographic full stop
      {"https://\uFF21\uFF22.example/", "https://ab.example/"},     // full-width letters
      {"https://-\u00FC-.example/", "https://xn-----xka.example/"},  // hyphens at the ends
      {"https://xn--n3h.example/", "https://xn--n3h.example/"},
      {"https://xn--a.example/", nullptr},                           // not punycode
      {"https://a\u200Cb.example/", nullptr},                      // a joiner out of context
      {"https://\u05D0a.example/", nullptr},                       // mixed directions in a label
      {"https://a\uFFFDb.example/", nullptr},
  };
  for (const auto& k : cases) {
    auto url = hx::parse_url(k.input);
    if (!k.want) {
      EXPECT_FALSE(url.ok()) << k.input << " parsed as " << (url.ok() ? url->href() : "");
      continue;
    }
    ASSERT_TRUE(url.ok()) << k.input << ": " << url.error();
    EXPECT_EQ(url->href(), k.want) << k.input;
  }
}

TEST(UrlWpt, LoaderReplacesOnlyUnpairedSurrogates) {
  const struct {
    const char* json;
    const char* want;
  } cases[] = {
      {R"("a\uD800b")", "a\xEF\xBF\xBD" "b"},
      {R"("\uDFFF")", "\xEF\xBF\xBD"},
      {R"("\uD801\uDFFE")", "\xF0\x90\x9F\xBE"},
      {R"("\\uD800")", "\\uD800"},
      {R"("\u00fc")", "\xC3\xBC"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(nlohmann::json::parse(replace_unpaired_surrogates(k.json)).get<std::string>(), k.want)
        << k.json;
}

// ---- the uses the app has ---------------------------------------------------------------------

TEST(Url, Parts) {
  const struct {
    const char* input;
    Getter part;
    const char* want;
  } cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1", &hx::Url::host, "www.youtube.com"},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1", &hx::Url::pathname, "/watch"},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1", &hx::Url::search, "?v=dQw4w9WgXcQ&t=1"},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1", &hx::Url::origin,
       "https://www.youtube.com"},
      {"http://[::1]:8080/", &hx::Url::hostname, "[::1]"},
      {"http://[::1]:8080/", &hx::Url::host, "[::1]:8080"},
      {"http://[::1]:8080/", &hx::Url::port, "8080"},
      {"http://[0:0:0:0:0:0:7f00:1]/", &hx::Url::hostname, "[::7f00:1]"},
      {"http://[::ffff:127.0.0.1]/", &hx::Url::hostname, "[::ffff:7f00:1]"},
      {"http://[1:0:0:2:0:0:0:3]/", &hx::Url::hostname, "[1:0:0:2::3]"},
      {"http://0x7f.1/", &hx::Url::hostname, "127.0.0.1"},
      {"http://2130706433/", &hx::Url::hostname, "127.0.0.1"},
      {"http://0177.0.0.01/", &hx::Url::hostname, "127.0.0.1"},
      {"https://bücher.example/", &hx::Url::hostname, "xn--bcher-kva.example"},
      {"https://B%C3%BCcher.example/", &hx::Url::hostname, "xn--bcher-kva.example"},
      {"https://faß.de/", &hx::Url::hostname, "xn--fa-hia.de"},
      {"HTTPS://EXAMPLE.com:443/a/../b", &hx::Url::href, "https://example.com/b"},
      {"http://localhost:80/./a/%2e%2E/b", &hx::Url::href, "http://localhost/b"},
      {"https://user:pa%20ss@example.com/", &hx::Url::username, "user"},
      {"https://user:pa%20ss@example.com/", &hx::Url::password, "pa%20ss"},
      {"https://user@example.com/", &hx::Url::password, ""},
      {"https://us er:p@ss@example.com/", &hx::Url::username, "us%20er"},
      {"https://us er:p@ss@example.com/", &hx::Url::password, "p%40ss"},
      {"https://us er:p@ss@example.com/", &hx::Url::host, "example.com"},
      {"  https://example.com/a\tb\n  ", &hx::Url::pathname, "/ab"},
      {"https://example.com/a b?c d#e f", &hx::Url::href, "https://example.com/a%20b?c%20d#e%20f"},
      {"file:///C|/dir/../x", &hx::Url::pathname, "/C:/x"},
      {"mailto:someone@example.com", &hx::Url::pathname, "someone@example.com"},
  };
  for (const auto& k : cases) {
    auto url = hx::parse_url(k.input);
    ASSERT_TRUE(url.ok()) << k.input << ": " << url.error();
    EXPECT_EQ(((*url).*k.part)(), k.want) << k.input;
  }
}

TEST(Url, StructuredAccessors) {
  const struct {
    const char* input;
    const char* scheme;
    hx::HostKind kind;
    std::optional<std::uint16_t> port;
    bool special;
  } cases[] = {
      {"https://www.youtube.com/watch?v=x", "https", hx::HostKind::domain, std::nullopt, true},
      {"HTTPS://example.com:443/", "https", hx::HostKind::domain, std::nullopt, true},
      {"ws://example.com:81/", "ws", hx::HostKind::domain, 81, true},
      {"http://[::1]:8080/", "http", hx::HostKind::ipv6, 8080, true},
      {"http://127.0.0.1:0/", "http", hx::HostKind::ipv4, 0, true},
      {"file:///etc/hosts", "file", hx::HostKind::empty, std::nullopt, true},
      {"file://localhost/etc/hosts", "file", hx::HostKind::empty, std::nullopt, true},
      {"halvetrix://open/x", "halvetrix", hx::HostKind::opaque, std::nullopt, false},
      {"sc:///x", "sc", hx::HostKind::empty, std::nullopt, false},
      {"sc://h:1/", "sc", hx::HostKind::opaque, 1, false},
      {"sc:/x", "sc", hx::HostKind::none, std::nullopt, false},
      {"mailto:a@b.c", "mailto", hx::HostKind::none, std::nullopt, false},
  };
  for (const auto& k : cases) {
    auto url = hx::parse_url(k.input);
    ASSERT_TRUE(url.ok()) << k.input << ": " << url.error();
    EXPECT_EQ(url->scheme(), k.scheme) << k.input;
    EXPECT_EQ(url->host_kind(), k.kind) << k.input;
    EXPECT_EQ(url->port_number(), k.port) << k.input;
    EXPECT_EQ(url->is_special(), k.special) << k.input;
  }
}

TEST(Url, Relative) {
  const struct {
    const char* input;
    const char* base;
    const char* want;
  } cases[] = {
      {"../x?y", "https://example.com/a/b/c", "https://example.com/a/x?y"},
      {"/watch?v=1", "https://www.youtube.com/channel/abc", "https://www.youtube.com/watch?v=1"},
      {"//cdn.example/lib.js", "https://example.com/", "https://cdn.example/lib.js"},
      {"?page=2", "https://api.example/items?page=1#top", "https://api.example/items?page=2"},
      {"#end", "https://example.com/a?q", "https://example.com/a?q#end"},
      {"", "https://example.com/a?q#f", "https://example.com/a?q"},
      {"https:other", "https://example.com/a/b", "https://example.com/a/other"},
      {"#x", "mailto:a@b.c", "mailto:a@b.c#x"},
  };
  for (const auto& k : cases) {
    auto base = hx::parse_url(k.base);
    ASSERT_TRUE(base.ok()) << k.base;
    auto url = hx::parse_url(k.input, &*base);
    ASSERT_TRUE(url.ok()) << k.input << ": " << url.error();
    EXPECT_EQ(url->href(), k.want) << k.input << " against " << k.base;
  }
}

TEST(Url, Failures) {
  const struct {
    const char* input;
    const char* base;
  } cases[] = {
      {"www.youtube.com/watch?v=x", nullptr},  // no scheme, no base
      {"https://", nullptr},
      {"https://exa mple.com/", nullptr},
      {"https://user@/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[::1::2]/", nullptr},
      {"http://example.com:65536/", nullptr},
      {"http://example.com:8o/", nullptr},
      {"http://1.2.3.256/", nullptr},
      {"http://0x100000000/", nullptr},
      {"http://18446744073709551617/", nullptr},  // 2^64 + 1 must not wrap round to 0.0.0.1
      {"http://a.09/", nullptr},
      {"sc://:1/", nullptr},  // a port needs a host, special scheme or not
      {"http://ex%41mple%/", nullptr},
      {"sc://a<b/", nullptr},
      {"x", "mailto:a@b.c"},  // a base with an opaque path takes only a fragment
  };
  for (const auto& k : cases) {
    std::optional<hx::Url> base;
    if (k.base) base = hx::parse_url(k.base).value();
    auto url = hx::parse_url(k.input, base ? &*base : nullptr);
    EXPECT_FALSE(url.ok()) << k.input << " parsed as " << (url.ok() ? url->href() : "");
    if (!url.ok()) {
      EXPECT_FALSE(url.error().empty()) << k.input;
    }
  }
}

}  // namespace
