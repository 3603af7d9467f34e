// qr.make over libqrencode: the text's own bytes in numeric, alphanumeric and 8-bit segments
// (never Kanji, which carries Shift JIS: a scanner must read back the text's UTF-8 bytes), the
// smallest version at level M, the standard's mask choice; then our own SVG.
#include "plugins/api_qr.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "lib/base64.hpp"
#include "lib/text.hpp"
#include "plugins/api_chats.hpp"

namespace hx::plugins {

namespace {

// Light modules left on each side, the border width the QR standard asks for.
constexpr int kQuietZone = 4;

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// The pointer is empty when the library can't encode the text; qr_svg turns that into a sentence.
// Version 0 leaves the choice of version to the library.
std::unique_ptr<QRcode, QrFree> encode(std::string_view text) {
  // The splitter reads up to a NUL byte: a text holding one goes whole in 8-bit mode instead.
  if (text.find('\0') != std::string_view::npos)
    return std::unique_ptr<QRcode, QrFree>(QRcode_encodeData(static_cast<int>(text.size()),
                                                             reinterpret_cast<const unsigned char*>(text.data()), 0,
                                                             QR_ECLEVEL_M));
  // The view need not end in a NUL, which the library call relies on. The closing 1 keeps
  // lower-case letters from being encoded as capitals.
  const std::string copy(text);
  return std::unique_ptr<QRcode, QrFree>(QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
}

}  // namespace

// qr_svg writes the colours into attributes unescaped and relies on this check to let through
// nothing but # and six hexadecimal digits. The size test comes first, so colour[0] exists.
bool is_qr_colour(std::string_view colour) {
  return colour.size() == 7 && colour[0] == '#' &&
         std::all_of(colour.begin() + 1, colour.end(), [](char c) { return hex_value(c) >= 0; });
}

Outcome<std::string, std::string> qr_svg(std::string_view text, const QrLook& look) {
  if (text.empty() || text.size() > kMaxQrBytes) return fail(std::string("a QR code holds 1 to 1000 characters"));
  if (!is_qr_colour(look.color) || !is_qr_colour(look.background))
    return fail(std::string("QR colours are \"#rrggbb\""));
  const auto code = encode(text);
  if (!code) return fail(std::string("the QR code couldn't be made"));
  const int n = code->width;
  // std::clamp passes a NaN through and int has no value for it, so the size must be finite;
  // api_qr_make keeps to that.
  const int size = static_cast<int>(std::trunc(std::clamp(look.size, 64.0, 1024.0)));
  const int cells = n + 2 * kQuietZone;
  // Rounded up so that whole-pixel modules make the picture at least as wide as asked: 21 modules
  // make 29 cells, and a size of 256 gives 284 / 29 = 9, a width of 261.
  const int u = std::max(1, (size + cells - 1) / cells);
  const std::string w = std::to_string(u * cells);
  const std::string step = std::to_string(u);
  std::string svg = "<?xml version=\"1.0\" standalone=\"yes\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" + w +
         "\" viewBox=\"0 0 " + w + " " + w + "\" shape-rendering=\"crispEdges\">";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + w + "\" fill=\"" + look.background + "\"/>";
  svg += "<path fill=\"" + look.color + "\" d=\"";
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // The lowest bit tells dark from light; the others carry other facts about the module.
      if ((code->data[y * n + x] & 1) == 0) continue;
      // Each dark module is a closed square: with u = 9 the one at 0, 0 becomes M36 36h9v9h-9z.
      svg += "M" + std::to_string((x + kQuietZone) * u) + " " + std::to_string((y + kQuietZone) * u) + "h" + step +
             "v" + step + "h-" + step + "z";
    }
  svg += "\"/></svg>\n";
  return svg;
}

int api_qr_make(lua_State* L, const ApiCall&, std::string_view text, std::optional<LuaTable> opts) {
  if (text.empty() || text.size() > kMaxQrBytes) return raise_sentence(L, "a QR code holds 1 to 1000 characters");
  QrLook look;
  if (opts) {
    if (auto size = opt_number_field(L, opts->index, "size"); size && std::isfinite(*size)) look.size = *size;
    if (auto color = opt_string_field(L, opts->index, "color")) look.color = *color;
    if (auto background = opt_string_field(L, opts->index, "background")) look.background = *background;
  }
  auto svg = qr_svg(text, look);
  if (!svg) return raise_sentence(L, svg.error());
  // Base64 spares the # of the colours and the quotes from being escaped in the address.
  const std::string url = "data:image/svg+xml;base64," + base64_encode(*svg);
  lua_pushlstring(L, url.data(), url.size());
  return 1;
}

}  // namespace hx::plugins
