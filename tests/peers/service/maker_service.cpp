/*
 * Plays the maker's service over HTTPS on loopback: sign-in with codes and tokens, the profile,
 * and the signed-in API. The app connects through the gate in front of the server, so the service
 * can vanish and return without losing its state. Handlers turn a request into a reply under one
 * mutex, and the test's setters change the same state under it. A signed-in API request first
 * needs a live access token, then goes to the scripted answers or, in turn, to the listings,
 * plugins, AI jobs, exchange rates, YouTube and integrations, until one answers.
 */
#include "peers/service/maker_service.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "lib/http_client.hpp"
#include "lib/json.hpp"
#include "peers/service/answers.hpp"
#include "peers/service/gate.hpp"
#include "peers/service/integrations_model.hpp"
#include "peers/service/youtube_model.hpp"

namespace hx::peers {

namespace {

constexpr std::string_view kRedirectUri = "halvetrix://auth/callback";

// Base64 with the URL alphabet and no padding. Bits gather in acc and leave six at a time, so at
// most 13 are waiting, and older bits shifted off the top of the 32-bit value no longer matter.
std::string b64url(const unsigned char* p, size_t n) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | p[i];
    bits += 8;
    while (bits >= 6) {
      out += a[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  // Left-over bits are filled up with zeros on the right. A 32-byte digest has 256 bits: 42
  // characters take 252, and the last 4 bits make the 43rd.
  if (bits > 0) out += a[(acc << (6 - bits)) & 63];
  return out;
}

// The S256 transform of PKCE: token compares its result with the challenge that the authorize
// request sent.
std::string s256(std::string_view verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  return b64url(d, sizeof d);
}

std::string random_text(std::string_view prefix) {
  // 18 bytes are 144 bits, which is exactly 24 characters with nothing left over, so each secret
  // is its prefix plus 24 characters.
  unsigned char b[18];
  RAND_bytes(b, sizeof b);
  return std::string(prefix) + b64url(b, sizeof b);
}

// The token endpoint reports errors in OAuth's own form, "error" with "error_description", and
// with status 400; the API paths use service_error instead.
Reply oauth_error(std::string error, std::string description) {
  return service_json(400, {{"error", std::move(error)}, {"error_description", std::move(description)}});
}

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

}  // namespace

struct MakerService::Impl {
  HttpsServer server;
  // Declared after the server because it needs the server's port when it is constructed; swapping
  // the two would read a server that doesn't exist yet.
  Gate gate{server.port()};

  // Guards the knobs, tokens, records and lists below. It isn't recursive, so the helpers that
  // handlers call under it must not lock it again.
  mutable std::mutex mu;
  bool declining = false, refusing_codes = false, refusing_refresh = false;
  // While one of these is set it answers every request to its endpoint; it isn't used up like a
  // scripted answer.
  std::optional<Reply> token_answer, profile_answer;
  uint64_t expires_in = 3600;
  std::map<std::string, std::chrono::milliseconds> delays;
  ServiceUser user;
  struct Code {
    std::string challenge, redirect_uri;
  };
  std::map<std::string, Code> codes;  // unused codes only
  std::set<std::string> live_refresh, live_access;
  std::vector<std::string> revoked, issued;
  std::vector<AuthorizeVisit> visits;
  // Scripted answers, each with the path prefix it answers under ("" is every path).
  std::deque<std::pair<std::string, Reply>> api_script;
  YouTubeControlsModel youtube;
  IntegrationsModel integrations;

  // Needs mu held, as it reads delays. An exact path wins over the "" entry: with 100 ms for ""
  // and 0 ms for the token path, the token path answers at once. With neither entry the reply
  // keeps its own delay.
  Reply delayed(const std::string& path, Reply r) {
    auto all = delays.find("");
    auto one = delays.find(path);
    if (one != delays.end()) r.delay = one->second;
    else if (all != delays.end()) r.delay = all->second;
    return r;
  }

  // With mu held: a fresh token pair for the user.
  Reply issue() {
    std::string access = random_text("at-"), refresh = random_text("rt-");
    // Tokens issued earlier are left alone, so after a refresh the former access token still works
    // until expire_access_tokens clears the set.
    live_access.insert(access);
    live_refresh.insert(refresh);
    issued.push_back(access);
    issued.push_back(refresh);
    Json body = {{"access_token", access},
                 {"token_type", "Bearer"},
                 {"expires_in", expires_in},
                 {"refresh_token", refresh},
                 {"user", {{"id", user.id}, {"name", user.name}}}};
    return service_json(200, body);
  }

  // Records the visit before judging it, so a test can also inspect a request that was turned
  // away. A valid one is answered with a redirect to the app, carrying either a fresh code or the
  // refusal, and the state it sent.
  Reply authorize(const Received& r) {
    std::lock_guard l(mu);
    size_t q = r.target.find('?');
    Form query = parse_form(q == std::string::npos ? "" : std::string_view(r.target).substr(q + 1));
    AuthorizeVisit v;
    for (const auto& [k, _] : query) v.keys.push_back(k);
    v.code_challenge = form_field(query, "code_challenge").value_or("");
    v.code_challenge_method = form_field(query, "code_challenge_method").value_or("");
    v.redirect_uri = form_field(query, "redirect_uri").value_or("");
    v.state = form_field(query, "state").value_or("");
    v.device_name = form_field(query, "device_name").value_or("");
    visits.push_back(v);
    // 43 is the length of an unpadded base64url SHA-256 digest, so a challenge of another length
    // can't match a verifier later.
    if (v.code_challenge.size() != 43 || v.code_challenge_method != "S256" || v.redirect_uri != kRedirectUri ||
        v.state.empty())
      return delayed(r.path, Reply{400, {{"Content-Type", "text/html"}}, "<p>This sign-in link is not valid.</p>"});
    std::string location = std::string(kRedirectUri) + "?";
    if (declining) {
      location += "error=access_denied&state=" + v.state;
    } else {
      std::string code = random_text("code-");
      // The challenge and redirect address are kept with the code, because the token request has
      // to prove that it belongs to this same sign-in.
      codes[code] = Code{v.code_challenge, v.redirect_uri};
      issued.push_back(code);
      location += "code=" + code + "&state=" + v.state;
    }
    return delayed(r.path, Reply::redirect(302, location));
  }

  // Exchanges a code or a refresh token for a new pair. A set token_answer comes before all
  // checks, so it uses up no code or token even when the request carries a good one.
  Reply token(const Received& r) {
    std::lock_guard l(mu);
    if (token_answer) return delayed(r.path, *token_answer);
    // The whole header value is compared, so the form type followed by a charset parameter is
    // refused as well.
    if (r.header("content-type") != "application/x-www-form-urlencoded")
      return delayed(r.path, oauth_error("invalid_request", "The body must be form-encoded."));
    Form f = parse_form(r.body);
    const std::string grant = form_field(f, "grant_type").value_or("");
    if (grant == "authorization_code") {
      // Refused before the lookup, so the code stays unused and works once the knob is turned off.
      if (refusing_codes) return delayed(r.path, oauth_error("invalid_grant", "The code has expired."));
      auto it = codes.find(form_field(f, "code").value_or(""));
      if (it == codes.end()) return delayed(r.path, oauth_error("invalid_grant", "Unknown or used code."));
      // Copied because the erase on the next line destroys the stored entry, while both checks
      // after it still need its values.
      Code c = it->second;
      codes.erase(it);  // single use, whatever follows
      if (form_field(f, "redirect_uri").value_or("") != c.redirect_uri)
        return delayed(r.path, oauth_error("invalid_grant", "The redirect URI does not match."));
      if (s256(form_field(f, "code_verifier").value_or("")) != c.challenge)
        return delayed(r.path, oauth_error("invalid_grant", "The code verifier does not match."));
      return delayed(r.path, issue());
    }
    if (grant == "refresh_token") {
      // As with codes, refusing leaves the token live, so the same one can be used after the knob
      // is turned off.
      if (refusing_refresh) return delayed(r.path, oauth_error("invalid_grant", "The session has ended."));
      auto it = live_refresh.find(form_field(f, "refresh_token").value_or(""));
      if (it == live_refresh.end()) return delayed(r.path, oauth_error("invalid_grant", "Unknown refresh token."));
      live_refresh.erase(it);  // rotation: each refresh token works once
      return delayed(r.path, issue());
    }
    return delayed(r.path, oauth_error("unsupported_grant_type", "Unknown grant type."));
  }

  // Answers 200 whether or not the token is known or even present. A token that was sent is
  // recorded, and it stops working if it was a live refresh token.
  Reply revoke(const Received& r) {
    std::lock_guard l(mu);
    Form f = parse_form(r.body);
    if (auto t = form_field(f, "token")) {
      revoked.push_back(*t);
      live_refresh.erase(*t);
    }
    return delayed(r.path, service_json(200, Json::object()));
  }

  // With mu held: whether the request carries a live access token.
  bool bearer_ok(const Received& r) const {
    // The scheme must be written exactly "Bearer " with its one space; what follows is looked up
    // as it stands among the live tokens.
    std::string auth = r.header("authorization");
    constexpr std::string_view kBearer = "Bearer ";
    return auth.rfind(kBearer, 0) == 0 && live_access.count(auth.substr(kBearer.size())) > 0;
  }

  Reply unauthorized(const Received& r) {
    return delayed(r.path, service_error(401, "unauthorized", "The access token is not valid."));
  }

  // The full bodies served by id, kept apart from the inventory, which is the list of entries. An
  // id in item_status answers with that status in place of its body.
  std::map<std::string, Json> items, assets;
  std::map<std::string, int> item_status;
  std::vector<Json> inventory, marketplace;
  bool marketplace_gone = false;
  size_t inventory_limit = 100, copy_limit = 10;

  static std::string query_value(const std::string& target, const std::string& name) {
    const auto q = target.find('?');
    if (q == std::string::npos) return "";
    Form f = parse_form(target.substr(q + 1));
    auto v = form_field(f, name);
    return v ? *v : "";
  }
  // Falls back to 100 unless the value is one to three digits, which also keeps stoul in range:
  // "25" gives 25, "500" is cut to 100, and "abc" and "1000" give 100. "0" is taken as it is and
  // yields an empty list.
  static size_t limit_of(const std::string& target) {
    const std::string v = query_value(target, "limit");
    size_t n = 100;
    if (!v.empty() && v.size() < 4 && v.find_first_not_of("0123456789") == std::string::npos) n = std::stoul(v);
    return std::min<size_t>(n, 100);
  }
  static Json listed(const std::vector<Json>& list, size_t limit) {
    Json out = Json::array();
    for (size_t i = 0; i < list.size() && i < limit; ++i) out.push_back(list[i]);
    return Json{{"items", out}};
  }
  // An entry counts as owned when its slug equals either the slug or the id of something in the
  // inventory.
  bool owned(const Json& entry) const {
    const std::string slug = entry.value("slug", std::string());
    for (const auto& i : inventory)
      if (i.value("slug", std::string()) == slug || i.value("id", std::string()) == slug) return true;
    return false;
  }

  // With mu held: the inventory and marketplace requests, or nothing for the others.
  std::optional<Reply> listing(const Received& r) {
    constexpr std::string_view kInventory = "/api/v1/inventory", kItems = "/api/v1/items/", kCopy = "/copy";
    if (r.method == "GET" && r.path == kInventory) return service_json(200, listed(inventory, limit_of(r.target)));
    if (r.method == "GET" && (r.path == "/api/v1/marketplace" || r.path == "/api/v1/catalog/overlays")) {
      if (r.path == "/api/v1/marketplace" && marketplace_gone) return service_error(404, "not_found", "No such route.");
      std::vector<Json> entries;
      // Each entry is copied before "owned" is set, so the stored marketplace stays as the test
      // gave it and the flag follows the inventory at the time of the request.
      for (Json e : marketplace) {
        e["owned"] = owned(e);
        entries.push_back(std::move(e));
      }
      return service_json(200, listed(entries, limit_of(r.target)));
    }
    if (r.method == "POST" && r.path == kInventory) {
      auto body = parse_strict(r.body);
      const std::string slug = body && body->is_object() ? body->value("slug", std::string()) : "";
      for (const auto& e : marketplace) {
        if (e.value("slug", std::string()) != slug || slug.empty()) continue;
        if (inventory.size() >= inventory_limit) return service_error(409, "inventory_full", "Your inventory is full.");
        Json item = e;
        item["owned"] = true;
        // Adding something already owned still answers 201 but puts no second entry into the
        // inventory.
        if (!owned(e)) inventory.push_back(item);
        items[item.value("id", slug)] = item;
        return service_json(201, Json{{"item", item}});
      }
      return service_error(404, "not_found", "That isn't in the marketplace.");
    }
    if (r.method == "DELETE" && r.path.rfind(std::string(kInventory) + "/", 0) == 0) {
      const std::string id = r.path.substr(kInventory.size() + 1);
      const auto before = inventory.size();
      std::erase_if(inventory, [&](const Json& i) { return i.value("id", std::string()) == id; });
      if (inventory.size() == before) return service_error(404, "not_found", "That isn't in your inventory.");
      return service_json(200, Json::object());
    }
    // The strict length test asks for at least one character between prefix and suffix.
    // "/api/v1/items/a/copy" has 20 characters against 14 + 5, so its id is "a"; with nothing in
    // between the path isn't taken as a copy.
    if (r.method == "POST" && r.path.rfind(kItems, 0) == 0 && r.path.size() > kItems.size() + kCopy.size() &&
        r.path.compare(r.path.size() - kCopy.size(), kCopy.size(), kCopy) == 0) {
      const std::string id = r.path.substr(kItems.size(), r.path.size() - kItems.size() - kCopy.size());
      auto it = std::find_if(inventory.begin(), inventory.end(), [&](const Json& i) { return i.value("id", std::string()) == id; });
      if (it == inventory.end()) return service_error(404, "not_found", "That isn't in your inventory.");
      // Only items of kind "custom" count towards copy_limit; the rest of the inventory doesn't.
      // Each copy is made "custom" below, so it uses up one place.
      const auto own = std::count_if(inventory.begin(), inventory.end(), [](const Json& i) { return i.value("itemKind", std::string()) == "custom"; });
      if (static_cast<size_t>(own) >= copy_limit) return service_error(409, "overlay_limit", "You've reached your overlay limit.");
      Json copy = *it;
      // The new ids are derived from the source, so tests can predict them: copying "ov-1" gives
      // the id "copy-ov-1" and the editor id "d-ov-1".
      copy["id"] = "copy-" + id;
      copy["itemKind"] = "custom";
      copy["editorId"] = "d-" + id;
      copy["name"] = it->value("name", id) + " (copy)";
      // The push may move the vector's storage and leave the iterator dangling, so everything
      // needed from the source is read before it.
      inventory.push_back(copy);
      // The copy gets a body of its own only when the source has one; otherwise loading the copy
      // by its id answers 404.
      if (auto source = items.find(id); source != items.end()) {
        Json served = source->second;
        served["id"] = copy["id"];
        items[copy["id"].get<std::string>()] = served;
      }
      return service_json(201, Json{{"item", copy}});
    }
    return std::nullopt;
  }

  std::vector<Json> plugins;  // listings, each with its package's "files"
  bool staff = false;

  // The listing as the service sends it: without the package's files.
  static Json public_listing(const Json& entry) {
    Json out = entry;
    out.erase("files");
    return out;
  }
  // The pointer leads into the vector, so it is good only until a listing is added or erased. Null
  // means the slug is free.
  Json* plugin_by_slug(const std::string& slug) {
    for (auto& p : plugins)
      if (p.value("slug", std::string()) == slug) return &p;
    return nullptr;
  }
  // "1.2.10" > "1.2.9": dotted numbers compared in turn; anything after "-" or "+" is ignored.
  static std::vector<long> version_parts(const std::string& v) {
    std::vector<long> out;
    std::string core = v.substr(0, v.find_first_of("-+"));
    size_t at = 0;
    while (at <= core.size()) {
      size_t dot = core.find('.', at);
      std::string part = core.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
      // A part that is empty, not all digits or ten or more digits long counts as 0; the length
      // limit keeps stol in range even where long has 32 bits.
      out.push_back(!part.empty() && part.size() < 10 && part.find_first_not_of("0123456789") == std::string::npos ? std::stol(part) : 0);
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
    // Padding to three parts makes "1.2" equal to "1.2.0". Without it the shorter list would
    // compare as the lower version.
    out.resize(std::max<size_t>(out.size(), 3), 0);
    return out;
  }
  // Vectors compare part by part, so 1.2.10 is above 1.2.9. Equal versions aren't above each
  // other, and as suffixes are dropped, neither is "1.2.0" above "1.2.0-beta".
  static bool version_above(const std::string& a, const std::string& b) { return version_parts(a) > version_parts(b); }

  // Changes ASCII letters only and leaves other bytes alone, so UTF-8 text stays intact.
  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
  }

  // Adds a new listing or replaces a held one. The checks run from the body to the manifest, the
  // right to publish, the owner of the slug and the version, and nothing is stored until all have
  // passed.
  Reply publish(const Received& r) {
    auto body = parse_strict(r.body);
    if (!body || !body->is_object() || !body->value("files", Json()).is_array())
      return service_error(400, "bad_request", "Send the plugin's files.");
    const Json& files = (*body)["files"];
    std::optional<Json> manifest;
    // The manifest is looked for among the uploaded files. One that doesn't parse is passed over,
    // and if several do, the last one counts.
    for (const auto& f : files)
      if (f.is_object() && f.value("path", Json()) == "plugin.json" && f.value("content", Json()).is_string())
        if (auto parsed = parse_strict(f["content"].get<std::string>())) manifest = *parsed;
    if (!manifest || !manifest->is_object() || !manifest->value("id", Json()).is_string() || !manifest->value("version", Json()).is_string())
      return service_error(400, "bad_manifest", "Its plugin.json needs an id and a version.");
    const std::string slug = (*manifest)["id"].get<std::string>(), version = (*manifest)["version"].get<std::string>();
    const bool as_halvetrix = body->value("asHalvetrix", false);
    if (as_halvetrix && !staff) return service_error(403, "forbidden", "Only Halvetrix can publish as Halvetrix.");
    Json* held = plugin_by_slug(slug);
    const bool official = held != nullptr && (*held)["publisher"].value("kind", std::string()) == "halvetrix";
    // A taken slug may be updated by its owner or, when the listing is Halvetrix's own, by staff;
    // others get a conflict.
    if (held != nullptr && !held->value("mine", false) && !(staff && official))
      return service_error(409, "slug_taken", "Another plugin on the marketplace already uses the id “" + slug + "”.");
    // An update must raise the version: with "1.2.0" listed, both "1.2.0" and "1.2" are refused,
    // and "1.2.1" passes.
    if (held != nullptr && !version_above(version, held->value("version", std::string())))
      return service_error(409, "version_exists", "Version " + held->value("version", std::string()) + " of " + slug + " is on the marketplace already.");
    // An update starts from the held entry, so its id, download count and ownership survive; only
    // the fields set below change.
    Json entry = held != nullptr ? *held : Json{{"id", "lst_" + slug}, {"slug", slug}, {"downloads", 0}, {"mine", true}};
    entry["name"] = manifest->value("name", slug);
    entry["description"] = manifest->value("description", std::string());
    entry["version"] = version;
    entry["permissions"] = manifest->value("permissions", Json::array());
    // Staff updating an official listing keep Halvetrix as its publisher even when the request
    // doesn't ask for it.
    entry["publisher"] = as_halvetrix || (staff && official) ? Json{{"kind", "halvetrix"}, {"name", "Halvetrix"}, {"verified", true}}
                                                               : Json{{"kind", "user"}, {"name", user.name}, {"verified", false}};
    entry["files"] = files;
    // The pointer from the lookup is still good here, since nothing has been added to or erased
    // from the list since.
    if (held != nullptr) *held = entry;
    else plugins.push_back(entry);
    return service_json(201, Json{{"item", public_listing(entry)}});
  }

  // With mu held: the plugin marketplace's requests, or nothing for the others.
  std::optional<Reply> plugin_market(const Received& r) {
    constexpr std::string_view kPlugins = "/api/v1/plugins", kPackage = "/package";
    if (r.path == kPlugins && r.method == "GET") {
      // Without a "q" the search text is empty, which is found in every text, so the whole list is
      // returned up to the limit.
      const std::string q = lower(query_value(r.target, "q"));
      // This list has a lower cap than the others: a limit of 80 passes limit_of unchanged and
      // becomes 50 here.
      const size_t limit = std::min<size_t>(limit_of(r.target), 50);
      Json items = Json::array();
      for (const auto& p : plugins) {
        const std::string hay = lower(p.value("name", std::string()) + " " + p.value("description", std::string()) + " " + p.value("slug", std::string()));
        if (items.size() < limit && hay.find(q) != std::string::npos) items.push_back(public_listing(p));
      }
      return service_json(200, Json{{"items", items}});
    }
    if (r.path == kPlugins && r.method == "POST") return publish(r);
    // Has to come before the slug lookup below, which would otherwise take "mine" for a plugin's
    // slug.
    if (r.path == std::string(kPlugins) + "/mine" && r.method == "GET") {
      Json items = Json::array();
      for (const auto& p : plugins)
        if (p.value("mine", false)) items.push_back(public_listing(p));
      return service_json(200, Json{{"items", items}, {"staff", staff}});
    }
    if (r.path.rfind(std::string(kPlugins) + "/", 0) != 0) return std::nullopt;
    std::string slug = r.path.substr(kPlugins.size() + 1);
    // "/package" after a slug asks for the files: "chat-box/package" is cut to "chat-box". The
    // length test leaves a path without a slug uncut.
    const bool package = slug.size() > kPackage.size() && slug.compare(slug.size() - kPackage.size(), kPackage.size(), kPackage) == 0;
    if (package) slug.resize(slug.size() - kPackage.size());
    Json* p = plugin_by_slug(slug);
    if (p == nullptr) return service_error(404, "not_found", "There's no plugin “" + slug + "” on the marketplace.");
    if (r.method == "GET" && package) {
      (*p)["downloads"] = p->value("downloads", 0) + 1;
      return service_json(200, Json{{"id", slug}, {"version", (*p)["version"]}, {"listingId", (*p)["id"]}, {"publisher", (*p)["publisher"]}, {"files", p->value("files", Json::array())}});
    }
    if (r.method == "GET") return service_json(200, public_listing(*p));
    if (r.method == "DELETE" && !package) {
      // A listing of somebody else's is answered with 404 rather than 403, unless the account is
      // staff.
      if (!p->value("mine", false) && !staff) return service_error(404, "not_found", "You have no plugin “" + slug + "” on the marketplace.");
      // The pointer's distance from the start of the vector is its index, which gives erase the
      // iterator it needs. The pointer is dead afterwards.
      plugins.erase(plugins.begin() + (p - plugins.data()));
      return service_json(200, Json{{"ok", true}});
    }
    return service_error(405, "method_not_allowed", "That can't be done to a plugin listing.");
  }

  // The AI plugin writer: its steps and result; no result means AI isn't offered.
  std::optional<Json> ai_result;
  std::vector<std::string> ai_steps;
  struct AiJob {
    std::string id, status = "running";
    size_t shown = 0;  // steps logged so far
    Json result;
  };
  std::vector<AiJob> ai_jobs;

  // Steps are read from the current setting, so the log is bounded by both counts; with no steps
  // at all, shown still reaches 1 on the first read. The result stays null until the job is done.
  static Json job_json(const AiJob& j, const std::vector<std::string>& steps) {
    Json log = Json::array();
    for (size_t i = 0; i < j.shown && i < steps.size(); ++i) log.push_back(steps[i]);
    return Json{{"job", {{"id", j.id}, {"status", j.status}, {"log", log}, {"result", j.status == "done" ? j.result : Json()}, {"error", Json()}}}};
  }

  // With mu held: the AI status and "plugin" jobs. A job logs one more step each time it is read
  // and is done once every step is logged; its plugin id is made free of the input's "taken".
  std::optional<Reply> ai(const Received& r) {
    constexpr std::string_view kJobs = "/api/v1/ai/jobs";
    if (r.path == "/api/v1/ai" && r.method == "GET")
      return service_json(200, Json{{"available", ai_result.has_value()}, {"enabled", ai_result.has_value()},
                                  {"features", ai_result ? Json::array({"plugin"}) : Json::array()}});
    if (r.path == kJobs && r.method == "POST") {
      auto body = parse_strict(r.body);
      if (!body || !body->is_object() || body->value("feature", Json()) != "plugin" || !ai_result)
        return service_error(400, "unknown_feature", "The AI can't do that here.");
      const Json input = body->value("input", Json::object());
      if (!input.is_object() || !input.value("prompt", Json()).is_string() || input["prompt"].get<std::string>().empty())
        return service_error(400, "bad_request", "Say what the plugin should do.");
      // Jobs aren't removed from the list, so its size plus one makes an id not used before.
      AiJob job{"job-" + std::to_string(ai_jobs.size() + 1)};
      // The result is copied into the job, so a later set_ai_plugin doesn't change what this job
      // will deliver.
      job.result = *ai_result;
      const Json taken = input.value("taken", Json::array());
      const std::string id = job.result.value("id", std::string("ai-plugin"));
      std::string free = id;
      // Tries the plain id first and then counts up from 2: with "ai-plugin" and "ai-plugin-2"
      // taken, the result is "ai-plugin-3". A "taken" that isn't an array skips the loop and keeps
      // the plain id.
      for (int n = 2; taken.is_array() && std::find(taken.begin(), taken.end(), Json(free)) != taken.end(); ++n) free = id + "-" + std::to_string(n);
      job.result["id"] = free;
      ai_jobs.push_back(job);
      return service_json(201, job_json(job, ai_steps));
    }
    if (r.path.rfind(std::string(kJobs) + "/", 0) != 0) return std::nullopt;
    std::string id = r.path.substr(kJobs.size() + 1);
    const bool cancel = id.size() > 7 && id.compare(id.size() - 7, 7, "/cancel") == 0;
    if (cancel) id.resize(id.size() - 7);
    auto job = std::find_if(ai_jobs.begin(), ai_jobs.end(), [&](const AiJob& j) { return j.id == id; });
    if (job == ai_jobs.end()) return service_error(404, "not_found", "There's no such AI job.");
    if (cancel && r.method == "POST") {
      // A job that is already done or cancelled keeps its status, and the request still answers
      // 200 with the job as it stands.
      if (job->status == "running") job->status = "cancelled";
    } else if (!cancel && r.method == "GET") {
      // Reading is what moves a job on. With two steps, the first read shows one step and
      // "running", the second shows both and "done". Once it has stopped running, the count no
      // longer grows.
      if (job->status == "running" && ++job->shown >= ai_steps.size()) job->status = "done";
    } else {
      return service_error(405, "method_not_allowed", "That can't be done to an AI job.");
    }
    return service_json(200, job_json(*job, ai_steps));
  }

  // With mu held: the exchange rates, as the service's FX paths give them: the latest table
  // (also under the older path) and a day's rate per currency for the asked number of days.
  std::optional<Reply> fx(const Received& r) {
    if (r.method != "GET") return std::nullopt;
    static const Json kRates = {{"USD", 1}, {"EUR", 0.91}, {"INR", 90.12}, {"GBP", 0.76}, {"JPY", 151.2}, {"BRL", 5.31}, {"AED", 3.6725}, {"CAD", 1.37}};
    if (r.path == "/api/v1/fx/latest" || r.path == "/api/v1/rates")
      return service_json(200, Json{{"base", "USD"}, {"date", "2026-12-16"}, {"rates", kRates}, {"source", {{"name", "Halvetrix FX (test service)"}}}});
    if (r.path != "/api/v1/fx/history") return std::nullopt;
    const std::string symbol = query_value(r.target, "symbols");
    const std::string days_text = query_value(r.target, "days");
    // The symbol must equal one key of the table, so a list such as "EUR,INR" is refused. At most
    // three digits are let through, so the stoi below can't fail.
    if (!kRates.contains(symbol) || days_text.empty() || days_text.size() > 3 || days_text.find_first_not_of("0123456789") != std::string::npos)
      return service_error(400, "bad_request", "Ask for one known currency and a number of days.");
    // More than 31 days are cut to 31, and "0" gives an empty history. The rate grows by a
    // thousandth per day: EUR on day 10 is 0.91 * 1.01 = 0.9191.
    const int days = std::min(std::stoi(days_text), 31);
    Json history = Json::array();
    for (int d = 1; d <= days; ++d) {
      char date[24];
      std::snprintf(date, sizeof date, "2026-11-%02d", d);
      // A gentle rise over the month, the same on every run.
      history.push_back(Json{{"date", date}, {"rate", kRates[symbol].get<double>() * (1.0 + 0.001 * d)}});
    }
    return service_json(200, Json{{"base", "USD"}, {"symbol", symbol}, {"history", history}});
  }

  // The token is checked before the script is looked at, so a 401 uses up no scripted answer and
  // the retry after a refresh still receives it.
  Reply api(const Received& r) {
    std::lock_guard l(mu);
    if (!bearer_ok(r)) return unauthorized(r);
    // The next scripted answer, when it answers under this path; other requests go on as usual.
    const bool scripted = !api_script.empty() && r.path.rfind(api_script.front().first, 0) == 0;
    // The helpers run in this order and the first one with a reply ends the request. A scripted
    // request skips them all, so it doesn't change their state either.
    if (!scripted)
      if (auto reply = listing(r)) return delayed(r.path, std::move(*reply));
    if (!scripted)
      if (auto reply = plugin_market(r)) return delayed(r.path, std::move(*reply));
    if (!scripted)
      if (auto reply = ai(r)) return delayed(r.path, std::move(*reply));
    if (!scripted)
      if (auto reply = fx(r)) return delayed(r.path, std::move(*reply));
    if (!scripted)
      if (auto reply = youtube.answer(r)) return delayed(r.path, std::move(*reply));
    if (!scripted)
      if (auto reply = integrations.answer(r)) return delayed(r.path, std::move(*reply));
    if (!scripted && r.method == "GET") {
      constexpr std::string_view kItems = "/api/v1/items/", kAssets = "/api/v1/assets/";
      if (r.path.rfind(kItems, 0) == 0) {
        const std::string id = r.path.substr(kItems.size());
        // A set status wins over a stored body, so a test can make an item fail without removing
        // it.
        if (auto st = item_status.find(id); st != item_status.end())
          return delayed(r.path, service_error(st->second, st->second == 404 ? "not_found" : "error", "That item can't be loaded."));
        if (auto it = items.find(id); it != items.end()) return delayed(r.path, service_json(200, it->second));
        return delayed(r.path, service_error(404, "not_found", "That item isn't in your inventory."));
      }
      if (r.path.rfind(kAssets, 0) == 0) {
        if (auto it = assets.find(r.path.substr(kAssets.size())); it != assets.end()) return delayed(r.path, service_json(200, it->second));
        return delayed(r.path, service_error(404, "not_found", "That picture isn't there."));
      }
    }
    // A path that nothing above knows is echoed with 200, its query included, so a test can see
    // that the request arrived and how it was written.
    if (!scripted) return delayed(r.path, service_json(200, {{"method", r.method}, {"path", r.target}}));
    // Moved out before the pop, which destroys the front entry.
    Reply next = std::move(api_script.front().second);
    api_script.pop_front();
    return delayed(r.path, std::move(next));
  }

  Reply me(const Received& r) {
    std::lock_guard l(mu);
    // Comes before the token check, so a set profile answer is given even to a request without a
    // live token.
    if (profile_answer) return delayed(r.path, *profile_answer);
    if (!bearer_ok(r)) return unauthorized(r);
    Json body = {{"user",
                  {{"id", user.id}, {"name", user.name}, {"email", text_or_null(user.email)},
                   {"image", text_or_null(user.image)}}}};
    return delayed(r.path, service_json(200, body));
  }

  Impl() {
    server.route("GET", "/desktop/authorize", [this](const Received& r) { return authorize(r); });
    server.route("POST", "/api/app/token", [this](const Received& r) { return token(r); });
    server.route("POST", "/api/app/revoke", [this](const Received& r) { return revoke(r); });
    server.route("GET", "/api/v1/me", [this](const Received& r) { return me(r); });
    // The connection page is opened by a browser that carries no access token, so it bypasses api
    // and its check; the integrations model does its own locking there.
    server.fallback([this](const Received& r) {
      if (r.path.rfind("/api/v1/", 0) == 0) return api(r);
      if (r.path.rfind("/connect/", 0) == 0 && r.method == "GET") return integrations.page(r);
      return Reply{404, {}, "no route for " + r.path};
    });
  }
};

MakerService::MakerService() : impl_(std::make_unique<Impl>()) {}
MakerService::~MakerService() = default;

HttpTestSeam MakerService::seam() const {
  HttpTestSeam s;
  // Connections meant for the service's public host go to the gate's port, not the server's, so
  // that set_reachable affects them. The gate reopens on the same port, so a seam handed out
  // earlier stays usable.
  s.connect_to = {"halvetrix.app:443:127.0.0.1:" + std::to_string(impl_->gate.port())};
  s.ca_file = HttpsServer::ca_file();
  return s;
}

// Stands in for the browser. Redirects aren't followed, because the target has the app's own
// scheme; the address is returned for the test to hand on. Other outcomes come back as text that
// starts with "page: ".
std::string MakerService::visit_authorize(const std::string& url) {
  HttpClientOptions o;
  o.user_agent = "Mozilla/5.0 (test browser)";
  o.redirects = NoRedirects{};
  o.connect_to = seam().connect_to;
  o.ca_file = HttpsServer::ca_file();
  auto client = HttpClient::create(o);
  if (!client) return "page: no client";
  HttpRequest req;
  req.url = url;
  auto r = (*client)->perform(req);
  if (!r) return "page: " + r.error().text;
  for (const auto& [name, value] : r->headers)
    if (name == "location" && (r->status == 302 || r->status == 303)) return value;
  return "page: " + std::to_string(r->status) + " " + r->body;
}

// Only the gate closes: the server behind it keeps running, so tokens, codes and lists are still
// there when it opens again.
void MakerService::set_reachable(bool reachable) { impl_->gate.set_open(reachable); }
YouTubeControlsModel& MakerService::youtube() { return impl_->youtube; }
IntegrationsModel& MakerService::integrations() { return impl_->integrations; }

// Each use makes one setter that stores its value under the lock, so a handler sees the old or the
// new value and not a mix.
#define HX_KNOB(setter, member, type)      \
  void MakerService::setter(type v) {      \
    std::lock_guard l(impl_->mu);          \
    impl_->member = std::move(v);          \
  }
HX_KNOB(set_declining, declining, bool)
HX_KNOB(set_refusing_codes, refusing_codes, bool)
HX_KNOB(set_refusing_refresh, refusing_refresh, bool)
HX_KNOB(set_token_answer, token_answer, std::optional<Reply>)
HX_KNOB(set_expires_in, expires_in, uint64_t)
HX_KNOB(set_profile_answer, profile_answer, std::optional<Reply>)
HX_KNOB(set_user, user, ServiceUser)
#undef HX_KNOB

void MakerService::set_inventory(std::vector<Json> items, size_t inventory_limit, size_t copy_limit) {
  std::lock_guard l(impl_->mu);
  // Each entry also becomes the body served for its id, unless one is there already, so an earlier
  // set_item isn't overwritten. This must run before the list is moved away below.
  for (const auto& i : items)
    if (i.contains("id") && i["id"].is_string() && !impl_->items.count(i["id"].get<std::string>())) impl_->items[i["id"].get<std::string>()] = i;
  impl_->inventory = std::move(items);
  impl_->inventory_limit = inventory_limit;
  impl_->copy_limit = copy_limit;
}

void MakerService::set_marketplace(std::vector<Json> entries, bool gone) {
  std::lock_guard l(impl_->mu);
  impl_->marketplace = std::move(entries);
  impl_->marketplace_gone = gone;
}

void MakerService::set_plugin_listings(std::vector<Json> listings, bool staff) {
  std::lock_guard l(impl_->mu);
  impl_->plugins = std::move(listings);
  impl_->staff = staff;
}

// Giving a result is what switches the AI on: before that the status request reports it as
// unavailable and a new job is refused.
void MakerService::set_ai_plugin(Json result, std::vector<std::string> steps) {
  std::lock_guard l(impl_->mu);
  impl_->ai_result = std::move(result);
  impl_->ai_steps = std::move(steps);
}

std::vector<Json> MakerService::plugin_listings() const {
  std::lock_guard l(impl_->mu);
  return impl_->plugins;
}

void MakerService::set_item(const std::string& id, Json item) {
  std::lock_guard l(impl_->mu);
  // Clears a status set earlier, which would otherwise go on hiding the new body.
  impl_->item_status.erase(id);
  impl_->items[id] = std::move(item);
}

void MakerService::set_item_status(const std::string& id, int status) {
  std::lock_guard l(impl_->mu);
  impl_->item_status[id] = status;
}

void MakerService::set_asset(const std::string& id, std::string content_type, std::string base64) {
  std::lock_guard l(impl_->mu);
  impl_->assets[id] = Json{{"contentType", std::move(content_type)}, {"data", std::move(base64)}};
}

// An empty path sets the delay for all paths without an entry of their own. Entries stay until
// they are overwritten.
void MakerService::set_delay(std::chrono::milliseconds delay, std::string path) {
  std::lock_guard l(impl_->mu);
  impl_->delays[std::move(path)] = delay;
}

// Refresh tokens stay live, so the next API request gets a 401 and the app can recover by
// refreshing.
void MakerService::expire_access_tokens() {
  std::lock_guard l(impl_->mu);
  impl_->live_access.clear();
}

// Pairs the replies with one prefix and passes them on. It takes no lock itself, since the other
// overload does and the mutex can't be taken twice.
void MakerService::script_api(std::vector<Reply> replies, const std::string& under) {
  std::vector<std::pair<std::string, Reply>> each;
  for (auto& r : replies) each.emplace_back(under, std::move(r));
  script_api(std::move(each));
}

void MakerService::script_api(std::vector<std::pair<std::string, Reply>> replies) {
  std::lock_guard l(impl_->mu);
  // Replaces what is left of an earlier script instead of adding to it; an empty list therefore
  // ends scripting.
  impl_->api_script.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
}

std::vector<Received> MakerService::api_received() const {
  // Profile requests are left out, so a test that counts API calls isn't disturbed by them.
  std::vector<Received> out;
  for (auto& r : impl_->server.received())
    if (r.path.rfind("/api/v1/", 0) == 0 && r.path != "/api/v1/me") out.push_back(std::move(r));
  return out;
}

std::vector<Received> MakerService::received(std::string_view path) const {
  auto all = impl_->server.received();
  if (path.empty()) return all;
  std::vector<Received> out;
  for (auto& r : all)
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

size_t MakerService::count(std::string_view path) const { return received(path).size(); }

std::vector<AuthorizeVisit> MakerService::visits() const {
  std::lock_guard l(impl_->mu);
  return impl_->visits;
}

std::vector<std::string> MakerService::revoked() const {
  std::lock_guard l(impl_->mu);
  return impl_->revoked;
}

// Holds codes as well as tokens, including used, rotated and revoked ones, so a test can search
// for any secret ever handed out.
std::vector<std::string> MakerService::issued_secrets() const {
  std::lock_guard l(impl_->mu);
  return impl_->issued;
}

// Turns false once the token has been exchanged for a new pair or revoked.
bool MakerService::refresh_token_live(const std::string& token) const {
  std::lock_guard l(impl_->mu);
  return impl_->live_refresh.count(token) > 0;
}

}  // namespace hx::peers
