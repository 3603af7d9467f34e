/*
 * Decides whether a raw OBS request may go out and how long its answer may take, without talking
 * to OBS or keeping any state. refuse_obs_request is the way in: it tests the type, then the shape
 * and size of the data, and hands the three types with rules of their own to
 * refuse_overlay_settings or refuse_profile_parameter. Each check returns at the first broken
 * rule, so the order of the checks settles which sentence the caller gets. Types, keys and profile
 * settings that are on no list are refused, so a new one has to be listed before it can pass.
 */
#include "obs/requests.hpp"

#include <algorithm>
#include <vector>

namespace hx::obs {

namespace {

constexpr std::array<std::string_view, 3> kOverlayRequestKeys = {"inputName", "inputSettings", "overlay"};
constexpr std::array<std::string_view, 9> kOverlaySettingKeys = {
    "url", "width", "height", "css", "fps", "fps_custom", "shutdown", "restart_when_active", "reroute_audio"};
constexpr std::array<std::string_view, 2> kLocalPagePrefixes = {"http://127.0.0.1:", "http://localhost:"};

// Exact, case-sensitive match; N is deduced, so the same helper serves lists of different lengths.
template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// An object's keys in ascending byte order, so a sentence always names the smallest bad key.
std::vector<std::string> sorted_keys(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Missing data, a missing key and a value that isn't text all come back as empty text, which
// matches no row of the profile tables and so ends in a refusal.
std::string text_member(const Json& data, std::string_view key) {
  if (!data.is_object()) return {};
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A page served on this computer: one of the two prefixes, then a port of 1 to 5 digits that
// ends the text or is followed by "/", "?" or "#".
bool is_local_page(const Json& url) {
  if (!url.is_string()) return false;
  const std::string& text = url.get_ref<const std::string&>();
  for (std::string_view prefix : kLocalPagePrefixes) {
    if (text.size() < prefix.size() || text.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view rest = std::string_view(text).substr(prefix.size());
    // The port is all that stands before the first "/", "?" or "#", and it must be digits only.
    // "8080/overlay" leaves "8080" and passes; "80@elsewhere/" leaves "80@elsewhere", where the
    // real host would be "elsewhere", and fails.
    const std::string_view port = rest.substr(0, rest.find_first_of("/?#"));
    return !port.empty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

// Needs the name prefix first, then an object of settings, then listed setting keys, a local url
// and listed top-level keys. Null data, which the caller lets through, is refused here because it
// has no inputName.
Outcome<Unit, std::string> refuse_overlay_settings(const Json& data) {
  const auto name = data.is_object() ? data.find("inputName") : data.end();
  if (!data.is_object() || name == data.end() || !name->is_string() ||
      name->get_ref<const std::string&>().rfind(kAppSourcePrefix, 0) != 0)
    return fail("Halvetrix only changes the overlays it added to OBS (their names start with " +
                in_quotes(kAppSourcePrefix) + ").");
  const auto settings = data.find("inputSettings");
  if (settings == data.end() || !settings->is_object()) return fail(std::string("A source's settings must be an object."));
  for (const auto& key : sorted_keys(*settings))
    if (!listed(kOverlaySettingKeys, key))
      return fail("Halvetrix doesn't change the " + in_quotes(key) + " setting of an overlay source.");
  // The url is optional, so a request may change only the size, say; when the key is there, null
  // or a number is refused as well.
  if (auto url = settings->find("url"); url != settings->end() && !is_local_page(*url))
    return fail(std::string("An overlay source may only show a page served on this computer."));
  for (const auto& key : sorted_keys(data))
    if (!listed(kOverlayRequestKeys, key)) return fail("Unexpected " + in_quotes(key) + " in a source's settings request.");
  return Unit{};
}

template <size_t N>
bool is_allowed_profile_parameter(const ProfileParameter& pair, const std::array<ProfileParameter, N>& table) {
  return std::find(table.begin(), table.end(), pair) != table.end();
}

Outcome<Unit, std::string> refuse_profile_parameter(bool change, const Json& data) {
  const std::string category = text_member(data, "parameterCategory");
  const std::string name = text_member(data, "parameterName");
  // The pair holds views into the two strings above, so both must stay alive and unchanged while
  // it is in use.
  const ProfileParameter pair{category, name};
  const bool allowed = change ? is_allowed_profile_parameter(pair, kChangeProfileParameters)
                              : is_allowed_profile_parameter(pair, kReadProfileParameters);
  if (!allowed)
    return fail(std::string("Halvetrix doesn't ") + (change ? "change" : "read") + " the OBS setting " + category +
                "/" + name + ".");
  // Null passes, and so does a request with no parameterValue. Text is measured in bytes, not
  // characters: 64 pass and 65 are refused.
  if (change && data.is_object())
    if (auto value = data.find("parameterValue"); value != data.end() && !value->is_null())
      if (!value->is_string() || value->get_ref<const std::string&>().size() > kMaxParameterValueBytes)
        return fail(std::string("A setting's value must be a short text, or null to clear it."));
  return Unit{};
}

}  // namespace

Outcome<Unit, std::string> refuse_obs_request(std::string_view kind, const Json& data) {
  // SetInputSettings stands on neither list because it is allowed only under the overlay rules, so
  // it is named here by itself.
  if (!listed(kObsReadRequests, kind) && !listed(kObsChangeRequests, kind) && kind != "SetInputSettings")
    return fail("Halvetrix doesn't pass " + in_quotes(kind) + " on to OBS.");
  if (!data.is_null() && !data.is_object()) return fail(std::string("A request's data must be an object."));
  // The size is that of the compact JSON text. With the replace handler, invalid UTF-8 is
  // substituted; the default handler would throw out of this function.
  if (data.dump(-1, ' ', false, Json::error_handler_t::replace).size() > kMaxRequestDataBytes)
    return fail(std::string("That request is too big to send to OBS."));
  if (kind == "SetInputSettings") return refuse_overlay_settings(data);
  if (kind == "GetProfileParameter") return refuse_profile_parameter(false, data);
  if (kind == "SetProfileParameter") return refuse_profile_parameter(true, data);
  return Unit{};
}

// Doesn't check that the type is allowed: a type not named below, known or not, gets six seconds.
std::chrono::seconds obs_request_deadline(std::string_view kind) {
  if (kind == "SetVideoSettings") return std::chrono::seconds(30);
  constexpr std::array<std::string_view, 5> kSlow = {"CreateScene", "RemoveScene", "CreateInput", "RemoveInput",
                                                     "CreateSourceFilter"};
  if (listed(kSlow, kind)) return std::chrono::seconds(15);
  return std::chrono::seconds(6);
}

}  // namespace hx::obs
