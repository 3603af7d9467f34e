// Diagnostics: single lines on standard error that begin with a bracketed area tag, such as
// "[boot] the UI did not report ready in time; showing the window anyway". There are no levels and
// no log file. Lines from different threads never interleave.
#pragma once
#include <string_view>

namespace hx {

// Writes `line` and a line feed to standard error in one write.
void diag(std::string_view line);

// Writes `message` to standard error and ends the process with status 1 (a fatal stop).
[[noreturn]] void fatal(std::string_view message);

}  // namespace hx
