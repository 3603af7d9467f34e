/*
 * Turns the text of an address, absolute or relative to a base, into a Url, and writes a Url back
 * as text. parse_url() cleans the input once and then runs a state machine over its bytes, which
 * fills the Url's fields with text that is already escaped and normalised. Hosts take a way of
 * their own through parse_host(), which tells IPv6, IPv4, domain and opaque hosts apart. The
 * accessors at the end only join the stored fields, so they depend on the parser having normalised
 * them.
 */
#include "lib/url.hpp"

#include <unicode/uidna.h>

#include <climits>
#include <cstdint>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "lib/text.hpp"
#include "lib/utf8.hpp"

namespace hx {
namespace {

// Marks the end of the text for readers that return an int. Being negative, it equals no byte
// value, not even a NUL inside the input.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
// The range test keeps kEof and bytes outside ASCII away from the cast to char.
bool is_ascii_hex_digit(int c) { return c >= 0 && c <= 0x7F && hex_value(static_cast<char>(c)) >= 0; }
// Only for a character that is_ascii_hex_digit() has accepted; any other would bring -1 into the
// caller's sum.
int hex_digit(int c) { return hex_value(static_cast<char>(c)); }

// ---- percent-encoding ----------------------------------------------------------------------

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

using ByteTable = std::array<bool, 256>;

// Marks the bytes to escape: controls, DEL and everything above it in each set, plus the
// characters the set adds. The "%" is in none of the sets, so escapes already in the input are
// kept: "%20" stays "%20" and does not become "%2520".
constexpr ByteTable make_encode_table(EncodeSet set) {
  ByteTable t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c > 0x7E;
  auto add = [&t](std::string_view chars) {
    for (char c : chars) t[static_cast<unsigned char>(c)] = true;
  };
  switch (set) {
    case EncodeSet::c0_control: break;
    case EncodeSet::fragment: add(" \"<>`"); break;
    case EncodeSet::query: add(" \"#<>"); break;
    case EncodeSet::special_query: add(" \"#<>'"); break;
    case EncodeSet::path: add(" \"#<>?`{}"); break;
    case EncodeSet::userinfo: add(" \"#<>?`{}/:;=@[\\]^|"); break;
  }
  return t;
}

// Indexed by the enumerator's value, so the order here must follow the declaration of EncodeSet.
constexpr std::array<ByteTable, 6> kEncodeTables = {
    make_encode_table(EncodeSet::c0_control), make_encode_table(EncodeSet::fragment),
    make_encode_table(EncodeSet::query),      make_encode_table(EncodeSet::special_query),
    make_encode_table(EncodeSet::path),       make_encode_table(EncodeSet::userinfo),
};

// Input is valid UTF-8 by the time it is encoded, so encoding byte by byte is the same as
// UTF-8 percent-encoding each code point.
void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const ByteTable& table = kEncodeTables[static_cast<int>(set)];
  // `start` is the first byte not copied yet, so stretches without escapes go in whole. For "a b"
  // with the path set, "a" and "%20" are appended at i = 1 and the tail "b" after the loop.
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (!table[byte]) continue;
    out.append(s.substr(start, i - start));
    const char escape[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    out.append(escape, 3);
    start = i + 1;
  }
  out.append(s.substr(start));
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// ---- schemes -----------------------------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
  // Compares lower case only; parse_url() lowers the scheme while reading it.
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// ---- IPv4 ------------------------------------------------------------------------------------

// Large enough to fail every range check, small enough that one more digit cannot overflow.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;

// Reads hex after "0x", octal after any other leading zero and decimal otherwise: "0x10" is 16 and
// "010" is 8. A bare "0x" gives 0, because no digit is left to refuse, while "08" fails, as 8 is
// no octal digit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    if (!is_ascii_hex_digit(c)) return std::nullopt;
    const int digit = hex_value(c);
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

// Gives at least one part, even for an empty text; parse_ipv4() relies on that when it calls
// back(). The parts are views into `s` and must not outlive it.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Whether the host's last label is a number, which makes the whole host an IPv4 address.
bool ends_in_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts = split_on_dots(s);
  // A dot at the end leaves an empty last part, which is dropped once; an empty part anywhere else
  // fails as a number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With k parts the last one fills 5 - k bytes. In "127.1" it must stay below 2^24, and the
  // address is 127 * 2^24 + 1, that is 127.0.0.1. A single part must stay below 2^32, so the cast
  // at the end loses nothing.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialise_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// ---- IPv6 ------------------------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// Fills the eight pieces from the left and moves those after "::" to the right end once the text
// is read. The caller has removed the brackets. A malformed address gives an empty result.
std::optional<Ipv6Address> parse_ipv6(std::string_view s) {
  Ipv6Address address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&s](std::size_t i) -> int {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" takes up a piece itself, so it stands for at least one zero, and `compress` is the
    // index of the first piece after it.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // Text is left although all eight pieces are taken. Testing this first also keeps the writes
    // to address[piece] inside the array.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + hex_digit(at(p));
      ++p, ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were read as hex; going back to the first lets them be read again as decimal.
      // Two pieces must still be free, hence the limit of 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned number = at(p) - '0';
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by another piece, so "1:" fails here. "1::" goes on, as
      // its second colon is taken at the top of the loop.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first. "::1" leaves the 1 in piece 1
    // with `compress` 1 and `piece` 2, so one swap puts it into piece 7 and a zero in its place.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const Ipv6Address& address) {
  // "::" replaces the first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) best = j - i, compress = i;
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the run that "::" stands for. The flag falls at the next piece that is not
    // zero, so later zeros are written out: 1,0,0,2,0,3,4,5 becomes "[1::2:0:3:4:5]".
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before a run in the middle has already written one colon, so only a run at the
      // very start needs both.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 0xF;
      // Leading zeros are left out, but the lowest digit is written in any case, so a zero piece
      // becomes "0".
      if (digit || started || shift == 0) out += kHex[digit], started = true;
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- domains ---------------------------------------------------------------------------------

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a "%" found here comes from a broken escape or from "%25",
// and both make the host invalid.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool starts_with_xn(std::string_view label) {
  // Either case counts, because the question is asked before the domain is lowered.
  return label.size() >= 4 && equals_ignoring_ascii_case(label.substr(0, 4), "xn--");
}

// An ASCII domain none of whose labels is punycode only needs lower-casing: UTS #46 maps nothing
// else in it, and the browsers' rules (no hyphen or length checks) refuse nothing in it.
bool is_plain_ascii_domain(std::string_view domain) {
  if (!is_ascii(domain)) return false;
  // The inclusive bound lets an empty last label through as an empty piece of text. After the last
  // label `start` is the size plus one, which ends the loop.
  for (std::size_t start = 0; start <= domain.size();) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    if (starts_with_xn(domain.substr(start, dot - start))) return false;
    start = dot + 1;
  }
  return true;
}

struct IdnaClose {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 as the URL standard uses it: non-transitional, bidi and joiner checks, no STD3 rules.
// ICU's instance is immutable, so one serves every thread.
const UIDNA* uts46() {
  // The language runs this initialiser once, even when several threads arrive together. A failed
  // opening is kept as null, and domain_to_ascii() then refuses each domain that needs ICU.
  static const std::unique_ptr<UIDNA, IdnaClose> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return std::unique_ptr<UIDNA, IdnaClose>(U_SUCCESS(status) ? made : nullptr);
  }();
  return idna.get();
}

// What browsers leave unchecked (CheckHyphens and VerifyDnsLength are off): hyphens at the ends
// or in the third and fourth places, empty labels and lengths.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Lowers plain ASCII domains directly and sends the others through ICU. Both ways refuse an empty
// result, which a name can have after mapping even though it was not empty before.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (is_plain_ascii_domain(domain)) {
    std::string out(domain);
    for (char& c : out) c = ascii_lower(c);
    if (out.empty()) return std::nullopt;
    return out;
  }
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Made anew for each attempt, since ICU functions return at once when they are handed a status
    // that already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info,
                                                  &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow ICU reports the length it needs, so the second attempt gets a buffer of that
      // size with room for a terminator.
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // Breaches of the naming rules are reported in info.errors while the status still says
    // success, so both have to be looked at.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// `text` is the host as it is written out: an IPv6 address with its brackets, an IPv4 address as
// four decimal numbers, a domain in lower-case ASCII.
struct Host {
  HostKind kind;
  std::string text;
};

// The host of a scheme that is not special: nothing is decoded, lowered or read as IPv4, and an
// empty host is allowed.
std::optional<Host> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  std::string out;
  append_encoded(out, input, EncodeSet::c0_control);
  return Host{out.empty() ? HostKind::empty : HostKind::opaque, std::move(out)};
}

std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::ipv6, serialise_ipv6(*address)};
  }
  if (is_opaque) return parse_opaque_host(input);
  std::string domain = percent_decode(input);
  if (!is_ascii(domain)) domain = utf8_lossy_by_subpart(domain);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)) ||
        static_cast<unsigned char>(c) >= 0x80)
      return std::nullopt;
  if (ends_in_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return Host{HostKind::ipv4, serialise_ipv4(*address)};
  }
  return Host{HostKind::domain, std::move(*ascii)};
}

// ---- paths -----------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Stored paths hold only this form, as the path state rewrites "C|" to "C:" in a file URL's first
// segment.
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter must make up a whole segment: "C:/x" and "C|" count, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  // Paths are stored without decoding, so the escaped spellings of a dot have to be matched too;
  // otherwise "%2e%2e" would stay as an ordinary segment.
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// A file URL's drive letter is never removed by "..".
void shorten_path(std::vector<std::string>& path, std::string_view scheme) {
  if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

// Leading and trailing C0 controls and spaces go, tabs and newlines anywhere go, and bytes that
// are not UTF-8 become U+FFFD.
std::string clean_input(std::string_view in) {
  std::size_t begin = 0, end = in.size();
  while (begin < end && static_cast<unsigned char>(in[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(in[end - 1]) <= 0x20) --end;
  std::string out(in.substr(begin, end - begin));
  out.erase(std::remove_if(out.begin(), out.end(),
                           [](char c) { return c == '\t' || c == '\n' || c == '\r'; }),
            out.end());
  // From here on the parser can go byte by byte: its delimiters are ASCII, and in valid UTF-8 each
  // byte of a longer sequence is 0x80 or above.
  if (!is_ascii(out)) out = utf8_lossy_by_subpart(out);
  return out;
}

// The states of parse_url(): which part of the address the next character belongs to, or which
// choice it decides.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

// Reads `raw_input` as an absolute address or, when `base` is given, relative to it; `base` may be
// null and is only read. One pass fills `url` state by state, and a state that finds a character
// meant for the next one steps back so that it is read again. The first fatal mistake ends the
// parse with a short message, and the half-filled Url is dropped.
Outcome<Url, std::string> parse_url(std::string_view raw_input, const Url* base) {
  const std::string input = clean_input(raw_input);
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&input, n](std::ptrdiff_t i) -> int {
    // The cast to unsigned keeps a byte such as 0xFF from becoming -1 and passing for kEof.
    return i >= 0 && i < n ? static_cast<unsigned char>(input[i]) : kEof;
  };
  auto remaining_starts_with = [&at](std::ptrdiff_t p, char c) { return at(p + 1) == c; };
  // The delimiter sets are a few characters long, so a plain scan beats std::find_first_of.
  auto find_first_of = [&input, n](std::ptrdiff_t from, std::string_view chars) {
    for (std::ptrdiff_t i = from; i < n; ++i)
      for (char d : chars)
        if (input[i] == d) return i;
    return n;
  };
  auto run = [&input](std::ptrdiff_t from, std::ptrdiff_t to) {
    return std::string_view(input).substr(static_cast<std::size_t>(from),
                                          static_cast<std::size_t>(to - from));
  };
  auto rest_from = [&input, n](std::ptrdiff_t i) {
    // Clamped to the size, because `i` may come from a position past the last character.
    return std::string_view(input).substr(static_cast<std::size_t>(std::min(i, n)));
  };

  Url url;
  State state = State::scheme_start;
  // Collects the part being read. It has to be empty when a new part begins; the one handover with
  // text in it is a drive letter passing from file_host to path.
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;

  auto copy_authority_from_base = [&url, base] {
    url.username_ = base->username_;
    url.password_ = base->password_;
    url.host_kind_ = base->host_kind_;
    url.host_ = base->host_;
    url.port_ = base->port_;
  };
  auto set_host = [&url](Host&& host) {
    url.host_kind_ = host.kind;
    url.host_ = std::move(host.text);
  };

  // The loop steps forward after each state, so `--p` means "read this character again" and `p =
  // end - 1` means "go on at end". The end of the text is handed to the states as kEof, which lets
  // them finish their part.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme_ = std::move(buffer);
          buffer.clear();
          // Decides from here on whether a backslash counts as a slash, whether a host is required
          // and which set escapes the query.
          special = is_special_scheme(url.scheme_);
          if (url.scheme_ == "file") {
            state = State::file;
          } else if (special && base && base->scheme_ == url.scheme_) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path_ = true;
            // An opaque path is one string in path_[0], with no segments; the opaque_path state
            // appends to it and needs it to exist.
            url.path_.assign(1, std::string());
            state = State::opaque_path;
          }
        } else {
          // Not a scheme after all: start over as a scheme-less (relative) reference.
          buffer.clear();
          state = State::no_scheme;
          // The step at the end of the loop makes this 0, so the whole input is read again.
          p = -1;
        }
        break;

      case State::no_scheme:
        // A base with an opaque path has no segments to resolve against, so only a reference that
        // begins with "#" can use it.
        if (!base || (base->opaque_path_ && c != '#'))
          return fail(std::string("relative URL without a usable base"));
        if (base->opaque_path_ && c == '#') {
          url.scheme_ = base->scheme_;
          special = is_special_scheme(url.scheme_);
          url.opaque_path_ = true;
          url.path_ = base->path_;
          url.query_ = base->query_;
          url.fragment_ = std::string();
          state = State::fragment;
        } else if (base->scheme_ != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        // `base` is not null here: both ways into this state have tested it.
        url.scheme_ = base->scheme_;
        special = is_special_scheme(url.scheme_);
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority_from_base();
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten_path(url.path_, url.scheme_);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // One slash keeps the base's host but none of its path, so "/x" begins again at the
          // root.
          copy_authority_from_base();
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with(p, '/'))
          ++p;
        else
          --p;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // Only the last '@' ends the userinfo; earlier ones belong to it.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          // The first colon ends the user name, and the flag outlives this loop, so later colons
          // go to the password. For "u:a@b@h" the first "@" stores "u" and "a", the second appends
          // "%40b", and the password is "a%40b".
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_,
                           std::string_view(&b, 1), EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty())
            return fail(std::string("credentials without a host"));
          // What was collected since the last "@" is the host and perhaps a port. Going back by
          // its length plus one lets the host state read it from its first character.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          const std::ptrdiff_t end = find_first_of(p, special ? "@/?#\\" : "@/?#");
          buffer.append(run(p, end));
          p = end - 1;
        }
        break;

      case State::host:
        // Inside brackets a colon belongs to an IPv6 address and does not begin the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(std::string("missing host"));
          auto host = parse_host(buffer, !special);
          if (!host) return fail(std::string("invalid host"));
          set_host(std::move(*host));
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // The delimiter is left for path_start, which chooses by it between path, query and
          // fragment.
          --p;
          if (special && buffer.empty()) return fail(std::string("missing host"));
          auto host = parse_host(buffer, !special);
          if (!host) return fail(std::string("invalid host"));
          set_host(std::move(*host));
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // A colon with no digits after it is accepted and sets no port.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + (d - '0');
              // Tested after each digit, so a long row of digits fails before it can overflow,
              // while leading zeros do no harm: "00080" is 80.
              if (port > 65535) return fail(std::string("port out of range"));
            }
            const auto fallback = default_port(url.scheme_);
            // The default port is stored as no port, so host(), href() and origin() do not show
            // it.
            if (fallback && *fallback == port)
              url.port_.reset();
            else
              url.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail(std::string("invalid port"));
        }
        break;

      case State::file:
        url.scheme_ = "file";
        special = true;
        url.host_kind_ = HostKind::empty;
        url.host_.clear();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme_ == "file") {
          url.host_kind_ = base->host_kind_;
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url.query_.reset();
            // A reference that begins with a drive letter replaces the whole path; any other
            // replaces only the last segment.
            if (!starts_with_windows_drive_letter(rest_from(p)))
              shorten_path(url.path_, url.scheme_);
            else
              url.path_.clear();
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme_ == "file") {
            url.host_kind_ = base->host_kind_;
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(rest_from(p)) && !base->path_.empty() &&
                is_normalized_windows_drive_letter(base->path_[0]))
              url.path_.push_back(base->path_[0]);
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x" is a drive letter, not a host; the path state takes the buffer over.
            state = State::path;
          } else if (buffer.empty()) {
            url.host_kind_ = HostKind::empty;
            url.host_.clear();
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return fail(std::string("invalid host"));
            // For files "localhost" means the same as no host, so both are stored alike. This
            // comes after parse_host(), so "LOCALHOST" is caught as well.
            if (host->text == "localhost") host = Host{HostKind::empty, std::string()};
            set_host(std::move(*host));
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query_ = std::string();
          state = State::query;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          // Each delimiter completes the segment in `buffer`; a backslash does so only for special
          // schemes.
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url.path_, url.scheme_);
            // A dot segment at the end still names a folder, so an empty segment keeps the final
            // slash: "/a/b/.." removes "b" and becomes "/a/". With a slash after it, the next
            // segment follows by itself.
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.path_.emplace_back();
          } else {
            // Only the first segment of a file URL can be a drive. Writing "C:" for "C|" lets
            // shorten_path() recognise and keep it.
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::fragment;
          }
        } else {
          // The whole run up to the next delimiter goes in at once.
          const std::ptrdiff_t end = find_first_of(p, special ? "/\\?#" : "/?#");
          // Escapes in the input stay as written, so the tests for dot segments above still see
          // "%2e".
          append_encoded(buffer, run(p, end), EncodeSet::path);
          p = end - 1;
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query_ = std::string();
          state = State::query;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          const std::ptrdiff_t end = find_first_of(p, "?#");
          append_encoded(url.path_[0], run(p, end), EncodeSet::c0_control);
          p = end - 1;
        }
        break;

      case State::query:
        if (c == '#') {
          url.fragment_ = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          const std::ptrdiff_t end = find_first_of(p, "#");
          // The states that lead here have set query_ to an empty string, so it can be
          // dereferenced. The same holds for fragment_ below.
          append_encoded(*url.query_, run(p, end),
                         special ? EncodeSet::special_query : EncodeSet::query);
          p = end - 1;
        }
        break;

      case State::fragment:
        if (c != kEof) {
          append_encoded(*url.fragment_, run(p, n), EncodeSet::fragment);
          p = n - 1;
        }
        break;
    }
    // Tested after the switch, so kEof reaches a state before the loop ends. A state that stepped
    // back at the end has `p` below `n` again and gives the next state its turn with kEof.
    if (p >= n) break;
  }
  return url;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::protocol() const { return scheme_ + ':'; }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::host() const {
  // No host at all and an empty host both give an empty text here; href() tells them apart by
  // host_kind_.
  if (host_kind_ == HostKind::none) return {};
  return port_ ? host_ + ':' + std::to_string(*port_) : host_;
}

std::string Url::pathname() const {
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const std::string& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  // An empty query reads the same as none, though href() still writes its "?".
  return query_ && !query_->empty() ? '?' + *query_ : std::string();
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? '#' + *fragment_ : std::string();
}

std::string Url::href() const {
  std::string out = scheme_ + ':';
  if (host_kind_ != HostKind::none) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ':' + password_;
      out += '@';
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back as having a host.
    out += "/.";
  }
  out += pathname();
  if (query_) out += '?' + *query_;
  if (fragment_) out += '#' + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries the origin of the URL it was made from.
    auto inner = parse_url(pathname());
    // Only an http or https address inside counts, so a blob within a blob gives "null" and the
    // recursion ends after one step.
    if (inner.ok() && (inner->scheme_ == "http" || inner->scheme_ == "https"))
      return inner->origin();
    return "null";
  }
  if (!is_special() || scheme_ == "file") return "null";
  return scheme_ + "://" + host();
}

}  // namespace hx
