#include "remote/pairing.hpp"

#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>

#include "lib/diag.hpp"

namespace hx {

std::string new_pairing_code() {
  uint32_t n = 0;
  // 4,294,000,000 is the largest multiple of 1,000,000 that fits: drawing again above it keeps
  // every code equally likely.
  do {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1)
      fatal("the system's random number source failed");
  } while (n > 4'293'999'999u);
  char out[7];
  std::snprintf(out, sizeof out, "%06u", n % 1'000'000u);
  return out;
}

}  // namespace hx
