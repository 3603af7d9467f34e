/*
 * Checks the translation between OBS WebSocket text and typed messages in both directions.
 * Incoming text goes through parse_incoming or parse_hello, and the result is flattened into a
 * short string so that a table row can hold an input beside its expected reading. Outgoing
 * messages are compared as exact text, so key order and spacing count. The authentication string
 * is worked out a second time by the openssl command line, so that test needs a POSIX shell and
 * openssl on the machine running it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "obs/messages.hpp"

namespace {

using namespace hx::obs;
using hx::Json;

// Folds the variant into one comparable line. Absent parts stay visible: an event with no
// eventType and eventData {} becomes "event  {}", with two spaces around the empty type.
std::string describe(const ObsIncoming& in) {
  if (std::holds_alternative<Identified>(in)) return "identified";
  if (auto* e = std::get_if<ObsEvent>(&in)) return "event " + e->type + " " + e->data.dump();
  // The result holds either a value or an error text, so error() is read only on the failing
  // branch.
  if (auto* r = std::get_if<ObsResponse>(&in))
    return "response " + r->request_id + " " + (r->result ? "ok " + r->result->dump() : "fail " + r->result.error());
  // Whatever is neither of the three kinds above lands here, which is how the tables express a
  // message to be ignored.
  return "other";
}

// The rows pin down how strict the reader is about types. `op` must be a whole number, so 7.5 and
// "7" are ignored, and a request succeeded only if `result` is the boolean true, so the string
// "true" counts as a failure. A missing or non-text comment gives the stock sentence, while an
// empty comment is kept as it is. A code of -3 or no code reads as 0, and a requestId that isn't
// text reads as empty. A Hello (op 0) is "other" here because parse_hello reads it.
TEST(ObsMessages, ParsesWhatArrives) {
  struct Case {
    const char* text;
    const char* parsed;
  } cases[] = {
      {R"({"op":2,"d":{"negotiatedRpcVersion":1}})", "identified"},
      {R"({"op":2})", "identified"},
      {R"({"op":5,"d":{"eventType":"SceneCreated","eventData":{"sceneName":"A"}}})", R"(event SceneCreated {"sceneName":"A"})"},
      {R"({"op":5,"d":{"eventData":{}}})", "event  {}"},
      {R"({"op":5,"d":{"eventType":"ExitStarted"}})", "event ExitStarted null"},
      {R"({"op":5,"d":[1]})", "event  null"},
      {R"({"op":7,"d":{"requestId":"4","requestStatus":{"result":true,"code":100}}})", "response 4 ok null"},
      {R"({"op":7,"d":{"requestId":"4","requestStatus":{"result":true},"responseData":{"a":1}}})", R"(response 4 ok {"a":1})"},
      {R"({"op":7,"d":{"requestId":"5","requestStatus":{"result":false,"code":600,"comment":"No source was found."}}})",
       "response 5 fail No source was found. (code 600)"},
      {R"({"op":7,"d":{"requestId":"5","requestStatus":{"result":"true","code":100}}})", "response 5 fail OBS refused that. (code 100)"},
      {R"({"op":7,"d":{"requestId":"5","requestStatus":{"result":false,"comment":""}}})", "response 5 fail  (code 0)"},
      {R"({"op":7,"d":{"requestId":"5","requestStatus":{"result":false,"code":-3,"comment":7}}})", "response 5 fail OBS refused that. (code 0)"},
      {R"({"op":7,"d":{"requestId":5}})", "response  fail OBS refused that. (code 0)"},
      {R"({"op":7.5,"d":{}})", "other"},
      {R"({"op":"7","d":{}})", "other"},
      {R"({"op":-1,"d":{}})", "other"},
      {R"({"d":{}})", "other"},
      {R"({"op":0,"d":{"obsWebSocketVersion":"5.1.0"}})", "other"},
      {R"({"op":9,"d":{}})", "other"},
      {"[2]", "other"},
      {"not json", "other"},
      {R"({"op":7,"d":{}} x)", "other"},
      {"{\"op\":5,\"d\":{\"eventType\":\"\xff\"}}", "other"},
      // Valid JSON is read whatever OBS's writer did with it: a key given twice keeps its last value.
      {R"({"op":2,"op":2})", "identified"},
      {R"({"op":7,"d":{"requestId":"6","requestStatus":{"result":true},"responseData":{"a":1,"b":2,"a":3}}})",
       R"(response 6 ok {"a":3,"b":2})"},
      {R"({"op":5,"d":{"eventType":"A","eventType":"B","eventData":null}})", "event B null"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_incoming(c.text)), c.parsed) << c.text;
}

TEST(ObsMessages, ReadsDeeplyNestedMessages) {
  // nested(2) gives "[[]]". The parentheses pick the string constructor that takes a count and a
  // character.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // `op` comes last on purpose: the reader meets the deep data before it knows what kind of
  // message this is, and must still come out with the request id.
  auto answer = [](const std::string& data) {
    return R"({"d":{"requestId":"8","requestStatus":{"code":100,"result":true},"responseData":{"x":)" + data + R"(}},"op":7})";
  };
  // Far deeper than the settings files allow, as OBS may send an input's settings.
  const std::string deep = nested(300);
  EXPECT_EQ(describe(parse_incoming(answer(deep))), R"(response 8 ok {"x":)" + deep + "}");
  // Deeper than the reader takes: the caller gets a sentence at once; an event is left alone.
  EXPECT_EQ(describe(parse_incoming(answer(nested(5000)))), "response 8 fail OBS's answer was nested too deeply to read.");
  // The same depth in an event gives no error, since no request is waiting for it.
  EXPECT_EQ(describe(parse_incoming(R"({"op":5,"d":{"eventType":"X","eventData":)" + nested(5000) + "}}")), "other");
  // The stray x comes after the point where the depth limit is passed, so the syntax has to be
  // checked to the end before the answer may be called too deep.
  EXPECT_EQ(describe(parse_incoming(answer(nested(5000) + "x"))), "other") << "not JSON";
}

// An answer with `keys` members in its responseData ("k0": 0, "k1": 1, …) and `tail` after them.
std::string answer_with_keys(size_t keys, std::string_view tail = "") {
  std::string text = R"({"op":7,"d":{"requestId":"9","requestStatus":{"result":true,"code":100},"responseData":{)";
  // Each member brings its own comma and "end" closes the object, so `tail` must be empty or end
  // in a comma too. Two keys and no tail give {"k0":0,"k1":1,"end":true}.
  for (size_t i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += std::string(tail) + R"("end":true}}})";
  return text;
}

// An input's settings or a list OBS answers may hold a great many keys in one object (how the
// reading time grows with them is measured in bench/obs_message_keys_bench): a key given twice
// keeps its first place and its last value, in large objects and small ones alike.
TEST(ObsMessages, ReadsObjectsOfManyKeysInOnePass) {
  constexpr size_t kKeys = 20'000;
  // The repeats hit an early key, a middling one and the very last numbered one, k19999, with text
  // in place of their numbers.
  auto in = parse_incoming(answer_with_keys(kKeys, R"("k17":"again","k19999":"last","k3":"small too",)"));
  // This points into `in`, as `data` does below, so `in` has to outlive both.
  auto* response = std::get_if<ObsResponse>(&in);
  ASSERT_TRUE(response && response->result);
  const Json& data = *response->result;
  // The extra one is "end"; the three repeated keys must not add members.
  ASSERT_EQ(data.size(), kKeys + 1);
  size_t i = 0;
  for (auto& [key, value] : data.items()) {
    // Only "end" is left at this index, and it doesn't follow the k-number pattern.
    if (i == kKeys) break;
    ASSERT_EQ(key, "k" + std::to_string(i)) << "the members keep the order they came in";
    // These three had their numbers replaced by the repeats, so their values are checked after the
    // loop.
    if (i != 17 && i != 3 && i != kKeys - 1) {
      ASSERT_EQ(value, i);
    }
    ++i;
  }
  EXPECT_EQ(data["k17"], "again");
  EXPECT_EQ(data["k3"], "small too");
  EXPECT_EQ(data["k19999"], "last");
  EXPECT_EQ(data["end"], true);

  // A repeated `d` replaces the earlier one whole and isn't merged with it: the type becomes Y and
  // the first eventData is gone, leaving null.
  EXPECT_EQ(describe(parse_incoming(R"({"op":5,"d":{"eventType":"X","eventData":{"a":1,"b":2,"a":3}},"d":{"eventType":"Y"}})")),
            "event Y null")
      << "the last `d` wins";
  EXPECT_EQ(describe(parse_incoming(R"({"op":5,"d":{"eventType":"X","eventData":{"a":1,"b":{"c":1,"c":[2]},"a":3}}})")),
            R"(event X {"a":3,"b":{"c":[2]}})");
}

// A Hello needs only a whole-number op of 0, so 0.0 is refused but a missing `d` is not. The
// version falls back to "?" when absent or not text. Authentication counts only when challenge and
// salt are both text; with one of them missing or of another type, the Hello reads as having none.
TEST(ObsMessages, ReadsTheHello) {
  struct Case {
    const char* text;
    const char* hello;  // "-" when no Hello
  } cases[] = {
      {R"({"op":0,"d":{"obsWebSocketVersion":"5.1.0","rpcVersion":1,"authentication":{"challenge":"c","salt":"s"}}})", "5.1.0 c s"},
      {R"({"op":0,"d":{"obsWebSocketVersion":"5.1.0","rpcVersion":1}})", "5.1.0 none"},
      {R"({"op":0,"d":{"authentication":{"challenge":"c"}}})", "? none"},
      {R"({"op":0,"d":{"obsWebSocketVersion":5,"authentication":{"challenge":"c","salt":1}}})", "? none"},
      {R"({"op":0})", "? none"},
      {R"({"op":0.0,"d":{}})", "-"},
      {R"({"op":1,"d":{}})", "-"},
      {R"({"d":{}})", "-"},
      {"[0]", "-"},
      {"hello", "-"},
      {R"({"op":0,"d":{"obsWebSocketVersion":"5.0.0","obsWebSocketVersion":"5.1.0"}})", "5.1.0 none"},
  };
  for (const auto& c : cases) {
    auto h = parse_hello(c.text);
    std::string got = "-";
    // Written as version, challenge and salt, or version and "none", to match the table.
    if (h) got = h->websocket_version + " " + (h->authentication ? h->authentication->challenge + " " + h->authentication->salt : "none");
    EXPECT_EQ(got, c.hello) << c.text;
  }
}

TEST(ObsMessages, WritesCompactMessages) {
  EXPECT_EQ(identify_message(std::nullopt, kSubscriptions), R"({"op":1,"d":{"rpcVersion":1,"eventSubscriptions":79}})");
  // Adding the volume meters bit turns 79 into 79 + 65536 = 65615, and the authentication key goes
  // last.
  EXPECT_EQ(identify_message(std::string("abc="), kSubscriptions | kInputVolumeMetersBit),
            R"({"op":1,"d":{"rpcVersion":1,"eventSubscriptions":65615,"authentication":"abc="}})");
  EXPECT_EQ(reidentify_message(79), R"({"op":3,"d":{"eventSubscriptions":79}})");
  EXPECT_EQ(request_message("GetSceneList", "0", std::nullopt), R"({"op":6,"d":{"requestType":"GetSceneList","requestId":"0"}})");
  // A null given as data is written out as null, whereas nullopt in the call above leaves
  // requestData out altogether.
  EXPECT_EQ(request_message("X", "12", Json(nullptr)), R"({"op":6,"d":{"requestType":"X","requestId":"12","requestData":null}})");
  EXPECT_EQ(request_message("SetCurrentProgramScene", "3", Json{{"sceneName", "Main \"Scene\""}}),
            R"({"op":6,"d":{"requestType":"SetCurrentProgramScene","requestId":"3","requestData":{"sceneName":"Main \"Scene\""}}})");
}

// Codes without a sentence of their own, such as 4006 and 4008 amid the known ones, fall back to
// the general sentence with the number in it. Without a code, the number is left out.
TEST(ObsMessages, CloseReasons) {
  struct Case {
    std::optional<uint16_t> code;
    const char* sentence;
  } cases[] = {
      {std::nullopt, "OBS closed the connection."},
      {4005, "OBS received a message it couldn't read."},
      {4006, "OBS closed the connection (code 4006)."},
      {4007, "OBS didn't recognise the connection (it wasn't identified)."},
      {4008, "OBS closed the connection (code 4008)."},
      {4009, "OBS didn't accept the password."},
      {4010, "This version of OBS speaks a different WebSocket version than Halvetrix does."},
      {4011, "OBS ended the session."},
      {4012, "OBS ended the session."},
      {1000, "OBS closed the connection (code 1000)."},
  };
  for (const auto& c : cases) EXPECT_EQ(close_reason_text(c.code), c.sentence) << (c.code ? *c.code : 0);
}

// The same two steps with the openssl command line: sha256, then base64, twice.
std::string openssl_auth(const std::string& password, const std::string& salt, const std::string& challenge) {
  ::setenv("HX_AUTH_PW", password.c_str(), 1);
  ::setenv("HX_AUTH_SALT", salt.c_str(), 1);
  ::setenv("HX_AUTH_CHALLENGE", challenge.c_str(), 1);
  // Values reach the shell as quoted environment variables, so spaces or quotes in them can't
  // alter the script. printf '%s%s' adds no newline that would change the hash, and -A keeps the
  // base64 on one line. The second hash takes the base64 text of the first, not its raw bytes.
  const char* script =
      "secret=$(printf '%s%s' \"$HX_AUTH_PW\" \"$HX_AUTH_SALT\" | openssl dgst -sha256 -binary | openssl base64 -A) && "
      "printf '%s%s' \"$secret\" \"$HX_AUTH_CHALLENGE\" | openssl dgst -sha256 -binary | openssl base64 -A";
  ::setenv("HX_AUTH_SCRIPT", script, 1);
  std::string out;
  // The script has single quotes of its own, which would end the quoting of sh -c, so it travels
  // in a variable and eval parses it in the inner shell.
  FILE* p = ::popen("sh -c 'eval \"$HX_AUTH_SCRIPT\"'", "r");
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(ObsMessages, AuthenticationStringMatchesOpenssl) {
  struct Case {
    const char* password;
    const char* salt;
    const char* challenge;
  } cases[] = {
      {"supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=", "+IjA3WkBkcbW3oC8kfiGowNllIb8VcJiYuSFR7JSctI="},
      {"pässwört ✓", "c2FsdA==", "Y2hhbGxlbmdl"},
      {"", "s", "c"},
  };
  // The rows cover a password with non-ASCII characters, hashed as its bytes stand, and an empty
  // one.
  for (const auto& c : cases) {
    const std::string mine = auth_string(c.password, c.salt, c.challenge);
    EXPECT_EQ(mine, openssl_auth(c.password, c.salt, c.challenge)) << c.password;
    // A SHA-256 digest has 32 bytes: ten groups of three give 40 characters, and the two bytes
    // left over give three more and one "=". That makes 44, with padding only in the last place.
    ASSERT_EQ(mine.size(), 44u);
    EXPECT_EQ(mine.back(), '=');
    EXPECT_NE(mine[42], '=');
  }
}

}  // namespace
