#include "lib/diag.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace hx {

void diag(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  // One write keeps lines from different threads whole.
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void fatal(std::string_view message) {
  diag(message);
  std::_Exit(1);
}

}  // namespace hx
