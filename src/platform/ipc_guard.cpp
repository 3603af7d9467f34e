/*
 * Decides whether a call on the command channel may run, and makes the key that decision rests on.
 * channel_refusal compares the key a call carries with the launch's own through same_secret, and
 * too_big_for picks the sentence for an oversized body. No state is kept here: new_invoke_key
 * hands the key to its caller, who passes it back in for each check.
 */
#include "platform/ipc_guard.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "lib/diag.hpp"
#include "overlay/pictures.hpp"
#include "sounds/library.hpp"

namespace hx {

static_assert(kMaxCallBodyBytes == std::max(sounds::MAX_SOUND_BYTES, overlay::kMaxPictureBytes),
              "the channel's body limit is the largest upload a command takes");

std::string_view too_big_for(std::string_view command) {
  if (command == "sound_write") return sounds::kSoundTooBig;
  if (command == "overlay_media_save") return overlay::kPictureTooBig;
  return kCallTooBig;
}

namespace {
constexpr std::string_view kRefused = "This call was refused: it didn't come from one of Halvetrix's own pages.";
constexpr std::string_view kNotPost = "The command channel takes POST requests only.";
}  // namespace

Outcome<Unit, std::string> channel_refusal(const ChannelFacts& f, std::string_view invoke_key) {
  if (!f.own_view) return fail(std::string(kRefused));
  // The top-level document must be one of ours; WebKit hands out canonical URIs, so the prefix
  // (scheme, host and the slash that ends the host) says it all.
  if (!f.page_uri.starts_with("hx://localhost/")) return fail(std::string(kRefused));
  if (!f.origin || *f.origin != kPageOrigin) return fail(std::string(kRefused));
  // An empty launch key refuses the call outright; without that test an empty header would compare
  // equal to it.
  if (!f.key || invoke_key.empty() || !same_secret(*f.key, invoke_key)) return fail(std::string(kRefused));
  if (f.method != "POST") return fail(std::string(kNotPost));
  return Unit{};
}

std::string new_invoke_key() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) fatal("Halvetrix could not start: no random bytes for the invoke key");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    // High half first: the byte 0x3f gives '3' then 'f', so 32 bytes fill the 64 characters
    // reserved.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  // A plain memset on an array about to go out of scope may be optimised away; this call isn't.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace hx
