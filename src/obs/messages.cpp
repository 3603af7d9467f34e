#include "obs/messages.hpp"

#include <openssl/evp.h>

#include <array>
#include <functional>
#include <unordered_map>
#include <vector>

namespace hx::obs {

namespace {

std::string write(const Json& message) {
  // Every string in a message came through the strict reader or from OBS; replace keeps a
  // stray invalid byte from throwing all the same.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An unsigned integer, or nothing for any other value (negative, fractional, another type).
std::optional<uint64_t> whole(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

template <class J>
J* member(J& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_or(const Json* v, std::string_view fallback) {
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

// OBS's messages are read as any JSON text is: a key given twice keeps its last value, as in
// OBS's own reader. Only nesting deeper than kMaxMessageDepth is left out (the rest of the
// message is still read), so that copying or writing the value can't exhaust the stack.
constexpr size_t kMaxMessageDepth = 1000;

struct ReadMessage {
  Json value;
  bool too_deep = false;
};

// The members of one object as the reader builds it, found by the hash of their key: a key is
// looked up in constant time however many the object holds (the object's own lookup is a scan).
// Small objects are scanned, as the scan is cheaper there than hashing.
class MemberIndex {
 public:
  using Members = Json::object_t::Container;  // the object's own storage, in member order

  // The member under `key`, or nothing.
  Json* find(Members& object, const std::string& key) {
    if (object.size() <= kScanned) {
      for (auto& member : object)
        if (member.first == key) return &member.second;
      return nullptr;
    }
    if (positions_.size() < object.size())
      for (size_t i = positions_.size(); i < object.size(); ++i) positions_.emplace(hash(object[i].first), i);
    auto [from, to] = positions_.equal_range(hash(key));
    for (auto it = from; it != to; ++it)
      if (object[it->second].first == key) return &object[it->second].second;
    return nullptr;
  }

 private:
  static constexpr size_t kScanned = 16;
  static size_t hash(const std::string& key) { return std::hash<std::string>{}(key); }
  std::unordered_multimap<size_t, size_t> positions_;  // hash of a key → its member's place
};

class MessageBuilder {
 public:
  explicit MessageBuilder(ReadMessage& out) : out_(out) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t&) { return put(nullptr); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    if (skipped_ == 0) key_ = std::move(k);
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  struct Open {
    Json* value;  // points into its parent, which doesn't change while it is open
    MemberIndex index;
  };

  // Places a value in the innermost open container (or as the whole message). A key given
  // twice keeps its first place and its last value.
  Json* place(Json v) {
    if (open_.empty()) {
      out_.value = std::move(v);
      return &out_.value;
    }
    Open& parent = open_.back();
    if (parent.value->is_array()) {
      parent.value->push_back(std::move(v));
      return &parent.value->back();
    }
    MemberIndex::Members& members = parent.value->get_ref<Json::object_t&>();
    if (Json* same = parent.index.find(members, key_)) {
      *same = std::move(v);
      return same;
    }
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }
  bool put(Json v) {
    if (skipped_ == 0) place(std::move(v));
    return true;
  }
  bool open(Json container) {
    if (skipped_ > 0 || open_.size() >= kMaxMessageDepth) {
      ++skipped_;
      out_.too_deep = true;
      return true;
    }
    Json* placed = place(std::move(container));
    open_.push_back(Open{placed, {}});
    return true;
  }
  bool close() {
    if (skipped_ > 0) --skipped_;
    else open_.pop_back();
    return true;
  }

  ReadMessage& out_;
  std::vector<Open> open_;
  size_t skipped_ = 0;
  Json::string_t key_;
};

std::optional<ReadMessage> read_message(std::string_view text) {
  ReadMessage out;
  MessageBuilder builder(out);
  if (!Json::sax_parse(text, &builder)) return std::nullopt;
  return out;
}

std::string sha256_base64(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string out(4 * ((length + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest.data(), static_cast<int>(length));
  return out;
}

}  // namespace

std::string request_message(std::string_view request_type, std::string_view request_id,
                            const std::optional<Json>& request_data) {
  Json d = {{"requestType", std::string(request_type)}, {"requestId", std::string(request_id)}};
  if (request_data) d["requestData"] = *request_data;
  return write({{"op", 6}, {"d", std::move(d)}});
}

std::string identify_message(const std::optional<std::string>& authentication, uint32_t subscriptions) {
  Json d = {{"rpcVersion", 1}, {"eventSubscriptions", subscriptions}};
  if (authentication) d["authentication"] = *authentication;
  return write({{"op", 1}, {"d", std::move(d)}});
}

std::string reidentify_message(uint32_t subscriptions) {
  return write({{"op", 3}, {"d", {{"eventSubscriptions", subscriptions}}}});
}

std::optional<Hello> parse_hello(std::string_view text) {
  auto read = read_message(text);
  if (!read || !read->value.is_object()) return std::nullopt;
  const Json& parsed = read->value;
  const Json* op = member(parsed, "op");
  if (!op || !op->is_number_integer() || op->get<int64_t>() != 0) return std::nullopt;
  static const Json kNoData = Json::object();
  const Json* d = member(parsed, "d");
  const Json& data = d && d->is_object() ? *d : kNoData;
  Hello hello;
  hello.websocket_version = text_or(member(data, "obsWebSocketVersion"), "?");
  const Json* auth = member(data, "authentication");
  const Json* challenge = auth ? member(*auth, "challenge") : nullptr;
  const Json* salt = auth ? member(*auth, "salt") : nullptr;
  if (challenge && challenge->is_string() && salt && salt->is_string())
    hello.authentication = Hello::Auth{challenge->get<std::string>(), salt->get<std::string>()};
  return hello;
}

ObsIncoming parse_incoming(std::string_view text) {
  auto read = read_message(text);
  if (!read) return OtherMessage{};
  auto op = whole(member(read->value, "op"));
  if (!op) return OtherMessage{};
  // A missing `d`, or one that isn't an object, reads as an empty one. The message is ours, so
  // its parts are moved out rather than copied.
  Json* d = member(read->value, "d");
  Json data = d && d->is_object() ? std::move(*d) : Json::object();
  switch (*op) {
    case 2:
      return Identified{};
    case 5: {
      // An event that couldn't be read whole is not acted on.
      if (read->too_deep) return OtherMessage{};
      Json* event_data = member(data, "eventData");
      return ObsEvent{text_or(member(data, "eventType"), ""), event_data ? std::move(*event_data) : Json(nullptr)};
    }
    case 7: {
      std::string id = text_or(member(data, "requestId"), "");
      // Its caller learns at once instead of waiting for the deadline.
      if (read->too_deep) return ObsResponse{std::move(id), fail(std::string(kTooDeepAnswer))};
      const Json* status = member(data, "requestStatus");
      const Json* result = status ? member(*status, "result") : nullptr;
      if (result && result->is_boolean() && result->get<bool>()) {
        Json* response = member(data, "responseData");
        return ObsResponse{std::move(id), response ? std::move(*response) : Json(nullptr)};
      }
      const Json* comment = status ? member(*status, "comment") : nullptr;
      const uint64_t code = whole(status ? member(*status, "code") : nullptr).value_or(0);
      return ObsResponse{std::move(id), fail(text_or(comment, "OBS refused that.") + " (code " +
                                            std::to_string(code) + ")")};
    }
    default:
      return OtherMessage{};
  }
}

std::string auth_string(std::string_view password, std::string_view salt, std::string_view challenge) {
  const std::string secret = sha256_base64(std::string(password) + std::string(salt));
  return sha256_base64(secret + std::string(challenge));
}

std::string close_reason_text(std::optional<uint16_t> code) {
  if (!code) return "OBS closed the connection.";
  switch (*code) {
    case 4005: return "OBS received a message it couldn't read.";
    case 4007: return "OBS didn't recognise the connection (it wasn't identified).";
    case 4009: return "OBS didn't accept the password.";
    case 4010: return "This version of OBS speaks a different WebSocket version than Halvetrix does.";
    case 4011:
    case 4012: return "OBS ended the session.";
    default: return "OBS closed the connection (code " + std::to_string(*code) + ").";
  }
}

}  // namespace hx::obs
