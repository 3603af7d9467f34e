// The checks of the command channel, made before anything runs: CORS only hides an answer from
// the page, it never stops the native side, so every call must prove where it comes from.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/outcome.hpp"

namespace hx {

inline constexpr std::string_view kPageOrigin = "hx://localhost";
inline constexpr std::string_view kInvokeKeyHeader = "x-invoke-key";

// The largest body a call may carry: the largest limit of any command (a sound's 50 MiB; a
// picture takes 20 MiB, JSON arguments far less). A larger body is refused before it is read.
inline constexpr uint64_t kMaxCallBodyBytes = 50ull * 1024 * 1024;
inline constexpr std::string_view kCallTooBig = "That's bigger than 50 MB, more than Halvetrix takes in one call.";
// The sentence for a body over kMaxCallBodyBytes sent to `command`: an upload command's own
// sentence for a file too big (a sound's, a picture's), else kCallTooBig.
std::string_view too_big_for(std::string_view command);

// What the shell knows about one request.
struct ChannelFacts {
  bool own_view = false;                // the request's web view is one of the application's
  std::string_view page_uri;            // that view's current page
  std::optional<std::string_view> origin;
  std::optional<std::string_view> key;  // the x-invoke-key header
  std::string_view method;
};

// Whether the call may go on; the error is the refusal sentence.
Outcome<Unit, std::string> channel_refusal(const ChannelFacts& facts, std::string_view invoke_key);

// This launch's invoke key: 32 random bytes from OpenSSL, in hex. Fatal when no randomness.
std::string new_invoke_key();

// Equality in time that depends only on the lengths.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace hx
