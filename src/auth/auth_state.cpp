/*
 * Writes the account state and the user's profile as JSON and reads a profile back, with the
 * variant's alternative deciding which keys a state gets.
 */
#include "auth/auth_state.hpp"

namespace hx::auth {

namespace {

// Only an absent value becomes null; an empty text stays "".
Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

}  // namespace

Json UserInfo::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["name"] = text_or_null(name);
  j["email"] = text_or_null(email);
  j["image"] = text_or_null(image);
  return j;
}

Outcome<UserInfo, std::string> read_user_info(const Json& value) {
  RecordReader r(value, "struct UserInfo", {"id", "name", "email", "image"});
  UserInfo u;
  u.id = r.req_text("id");
  u.name = r.opt_text("name");
  u.email = r.opt_text("email");
  u.image = r.opt_text("image");
  // One check covers all four reads; a half-filled u is never returned.
  if (!r.ok()) return fail(r.error());
  return u;
}

Json auth_state_to_json(const AuthState& state) {
  Json j = Json::object();
  if (auto* out = std::get_if<SignedOut>(&state)) {
    j["status"] = "signed_out";
    // Without a reason the key is left out, not written as null.
    if (out->error) j["error"] = *out->error;
  } else if (auto* in = std::get_if<SigningIn>(&state)) {
    j["status"] = "signing_in";
    j["url"] = in->url;
    j["startedAt"] = in->started_at_ms;
  } else {
    // std::get relies on the branches above having ruled out the other two alternatives.
    const auto& s = std::get<SignedIn>(state);
    j["status"] = "signed_in";
    j["user"] = s.user.to_json();
    j["offline"] = s.offline;
  }
  return j;
}

}  // namespace hx::auth
