// qr.make: a QR code (Model 2, error correction M) as an SVG picture in a data address that the
// interface's image element shows. Its row, its work and the drawing (api_qr.cpp).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"
#include "plugins/api.hpp"

namespace hx::plugins {

inline constexpr size_t kMaxQrBytes = 1000;
inline constexpr double kDefaultQrSize = 256;

struct QrLook {
  double size = kDefaultQrSize;  // the smallest width the picture may have: 64 to 1024
  std::string color = "#000000";
  std::string background = "#ffffff";
};

// Whether the text is "#rrggbb" (hexadecimal digits of either case).
bool is_qr_colour(std::string_view colour);
// The SVG document of the text's QR code, or the sentence that says why there is none.
Outcome<std::string, std::string> qr_svg(std::string_view text, const QrLook& look);

int api_qr_make(lua_State* L, const ApiCall& call, std::string_view text, std::optional<LuaTable> opts);

inline constexpr ApiRow kQrRows[] = {
    new_table("qr", "data tools", "QR codes for viewers to scan."),
    fn<api_qr_make>({.table = "qr",
                     .name = "make",
                     .args = {{"text", {}, "1 to 1000 bytes, such as a link"},
                              {"opts", "QrOptions", "size and colours"}},
                     .doc = "A QR code as a picture address (an SVG) for ui.image.",
                     .returns = {{"string", "url", "data:image/svg+xml;base64,…"}}}),
};

inline constexpr ApiField kQrOptionFields[] = {
    {"size", "number", "the smallest width in pixels (64-1024, 256 by default)", true},
    {"color", "string", "the dark modules' colour, \"#rrggbb\" (#000000)", true},
    {"background", "string", "the light modules' and border's colour (#ffffff)", true},
};
inline constexpr ApiShape kQrShapes[] = {
    {"data tools", "QrOptions", "How qr.make draws; a field of another type counts as absent.", kQrOptionFields},
};

}  // namespace hx::plugins
