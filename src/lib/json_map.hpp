// The strict reader for files that keep one record per key in one map and read a key given twice
// as the later record (the channel points, the viewer book): the map is the member `member` of the
// top-level object, or the first value of a top-level array (the array form of the file's
// record). Everything else is read as parse_strict reads it: a key twice in any other object is
// invalid.
#pragma once
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/outcome.hpp"

namespace hx {

struct LaterKeyWins {
  std::string_view member;
};

Outcome<Json, std::string> parse_strict(std::string_view text, LaterKeyWins map);

}  // namespace hx
