// Pairing codes of the phone remote.
#pragma once
#include <string>

namespace hx {

// Six decimal digits with leading zeros, every code equally likely.
std::string new_pairing_code();

}  // namespace hx
