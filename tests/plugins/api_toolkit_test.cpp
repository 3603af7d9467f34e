// The toolkit's native functions as a plugin sees them, through the plugin test host on real Lua:
// emotes over the recording platform's recent chat, test.__chat into the plugin's own handlers,
// crypto over OpenSSL, qr.make read back by a real renderer and scanner, and i18n over real
// locale files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "lib/base64.hpp"
#include "plugin_host.hpp"
#include "plugin_messages.hpp"
#include "plugins/api_functions.hpp"

namespace {

using namespace hx::plugins;
using hx::live::ChatMessage;
using hx::live::MessagePart;
using hx::test::chat_line;
using hx::test::console_answer;
using hx::test::PluginHost;
using hx::test::put_file;
using hx::test::reports;
using hx::test::settle;
using hx::test::start_loaded;
using Lines = std::vector<std::string>;

// Begins with a comma because it is added behind other members of the plugin's JSON; on its own it
// isn't valid. A plugin needs the permission declared here and also granted in the call that
// starts it.
constexpr const char* kChatRead = R"(,"permissions":["chat.read"])";

// A piece of Lua run in the plugin's console, and the exact text the console has to answer, errors
// included.
struct Case {
  std::string code, answer;
};
// The cases run in order in the same plugin, so a global set by one is there for the next, and
// each call adds to the counts that some tests check afterwards. The failing code is printed
// because the line of the loop is the same for every case.
void expect_answers(const RunningPlugin& p, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(console_answer(p, c.code), c.answer) << c.code;
}

// ---- emotes ------------------------------------------------------------------------------------

constexpr const char* kEmotesMain = R"(
function show(list)
  local out = {}
  for _, e in ipairs(list) do out[#out + 1] = e.name .. "=" .. e.count .. "@" .. e.image end
  return table.concat(out, " ")
end
)";

// `at` goes into the address, so each use of the same emoji can have a picture of its own, and an
// answer shows which line its picture was taken from.
MessagePart emoji(const std::string& label, const std::string& at) {
  return MessagePart::of_emoji("https://yt3.ggpht.com/emoji/" + at + "=w24-h24-c-k-nd", label);
}

// The time is signed so that callers can write sums such as now minus a minute; it is made
// unsigned only when stored. The text stays empty, since the emoji are in the parts.
ChatMessage emoji_line(const char* id, int64_t ts, std::vector<MessagePart> parts,
                       const char* stream = "jNQXAC9IVRw") {
  ChatMessage m = chat_line(id, "");
  m.stream_id = stream;
  m.ts = static_cast<uint64_t>(ts);
  m.parts = std::move(parts);
  return m;
}

// The recording platform answers the recent chat that a test sets, and the plugin's show() turns a
// list into one line of label=count@picture. The test on made-up chat lines uses the same fixture
// only for its host.
class PluginEmotesApi : public testing::Test {
 protected:
  RunningPlugin start() { return start_loaded(host, "emo", kEmotesMain, {"chat.read"}, kChatRead); }
  int64_t now() { return host.clock().unix_ms(); }
  // Fire and wave three times each (fire first), cat once, a cat typed as text, and an old line.
  void with_lines() {
    const int64_t t = now();
    // Without the old line, fire is in m1, m2 and m4, wave in m1, m3 and m4, and cat in m3. The
    // ":cat:" in m2 is plain text and mustn't count. m3 is from another stream, for the cases that
    // ask for a single one.
    host.platform().set_recent_chat({
        emoji_line("old", t - 11 * 60'000, {emoji(":fire:", "old"), emoji(":fire:", "old"), emoji(":cat:", "old")}),
        emoji_line("m1", t - 60'000, {emoji(":fire:", "f1"), MessagePart::of_text(" hi "), emoji(":wave:", "w1")}),
        emoji_line("m2", t - 30'000, {emoji(":fire:", "f2"), MessagePart::of_text(":cat: :cat:")}),
        emoji_line("m3", t - 20'000, {emoji(":wave:", "w2"), emoji(":cat:", "c1")}, "dQw4w9WgXcQ"),
        emoji_line("m4", t - 5'000, {emoji(":wave:", "w3"), emoji(":fire:", "f3")}),
    });
  }
  PluginHost host;
};

// Higher counts come first, and equal ones in the order they are first met in the window: m1 has
// fire before wave, while m4, alone in the shortest window, has wave first. The picture in a list
// is the one of the first use in the window, f1 and w1 here, whereas emotes.image() takes the
// newest, f3.
TEST_F(PluginEmotesApi, RanksTheEmojiOfTheWindowMostUsedFirst) {
  with_lines();
  auto p = start();
  const std::string fire = ":fire:=3@https://yt3.ggpht.com/emoji/f1=w24-h24-c-k-nd";
  // Seven characters stand before the count. The case for one stream replaces the 3 behind them
  // with a 2, because one of the three waves was in the other stream.
  const std::string wave = ":wave:=3@https://yt3.ggpht.com/emoji/w1=w24-h24-c-k-nd";
  const std::string cat = ":cat:=1@https://yt3.ggpht.com/emoji/c1=w24-h24-c-k-nd";
  expect_answers(p, {
                        {"show(emotes.list())", fire + " " + wave + " " + cat},
                        {"show(emotes.list({}))", fire + " " + wave + " " + cat},
                        // A minutes of 0 looks back 6 seconds; NaN and a text take the default.
                        {"show(emotes.list({minutes = 0}))",
                         ":wave:=1@https://yt3.ggpht.com/emoji/w3=w24-h24-c-k-nd :fire:=1@https://yt3.ggpht.com/emoji/f3=w24-h24-c-k-nd"},
                        {"show(emotes.list({minutes = 0/0}))", fire + " " + wave + " " + cat},
                        {"show(emotes.list({minutes = '1'}))", fire + " " + wave + " " + cat},
                        // 1000 minutes look back 600: the old line counts.
                        {"show(emotes.list({minutes = 1000}))",
                         ":fire:=5@https://yt3.ggpht.com/emoji/old=w24-h24-c-k-nd :wave:=3@https://yt3.ggpht.com/emoji/w1=w24-h24-c-k-nd "
                         ":cat:=2@https://yt3.ggpht.com/emoji/old=w24-h24-c-k-nd"},
                        {"show(emotes.list({stream = 'dQw4w9WgXcQ'}))",
                         ":wave:=1@https://yt3.ggpht.com/emoji/w2=w24-h24-c-k-nd " + cat},
                        {"show(emotes.top(1))", fire},
                        {"show(emotes.top(2, {stream = 'jNQXAC9IVRw'}))", fire + " " + wave.substr(0, 7) + "2" + wave.substr(8)},
                        // The newest line's picture, by label with or without colons.
                        {"emotes.image('fire')", "https://yt3.ggpht.com/emoji/f3=w24-h24-c-k-nd"},
                        {"emotes.image(':fire:')", "https://yt3.ggpht.com/emoji/f3=w24-h24-c-k-nd"},
                        {"emotes.image('::fire::')", "https://yt3.ggpht.com/emoji/f3=w24-h24-c-k-nd"},
                        {"emotes.image('cat')", "https://yt3.ggpht.com/emoji/c1=w24-h24-c-k-nd"},
                        {"tostring(emotes.image('fir'))", "nil"},
                        {"emotes.top('x')", "error: bad argument #1 to emotes.top(): an integer or nil expected, got string"},
                    });
  // The seven cases that call emotes.list(). The calls of emotes.top() aren't added to it, though
  // both rank the same lines.
  EXPECT_EQ(p.shared->stats().api_calls.at("emotes.list"), 7u);
}

// Sixty emoji used once each: list() answers them all, while top() brings its number into the
// range 1 to 50, so 0 and -3 give one and 100 gives fifty. With equal counts the order of
// appearance stays, which makes :e2: the second.
TEST_F(PluginEmotesApi, TopIsOneToFiftyAndFiveByDefault) {
  std::vector<MessagePart> parts;
  for (int i = 1; i <= 60; ++i) parts.push_back(emoji(":e" + std::to_string(i) + ":", "e" + std::to_string(i)));
  host.platform().set_recent_chat({emoji_line("many", now(), parts)});
  auto p = start();
  expect_answers(p, {
                        {"#emotes.list()", "60"},
                        {"#emotes.top(0)", "1"},
                        {"#emotes.top(-3)", "1"},
                        {"#emotes.top(100)", "50"},
                        {"#emotes.top()", "5"},
                        {"#emotes.top(nil, {})", "5"},
                        {"emotes.top(2)[2].name", ":e2:"},
                    });
}

// No recent chat is set here, so the functions have to cope with nothing to count: an empty list,
// and nil for a picture, but no error.
TEST_F(PluginEmotesApi, NoStreamsGiveAnEmptyListAndNil) {
  auto p = start();
  expect_answers(p, {{"show(emotes.list())", ""}, {"#emotes.top()", "0"}, {"tostring(emotes.image('fire'))", "nil"}});
}

// The same code without the permission in plugin.json, so the message tells how to declare it and
// not how to approve it.
TEST_F(PluginEmotesApi, NeedChatRead) {
  auto p = start_loaded(host, "nope", kEmotesMain);
  EXPECT_EQ(console_answer(p, "emotes.list()"),
            "error: emotes.list() needs the \"chat.read\" permission. Add it to \"permissions\" in plugin.json.");
}

// ---- test.__chat --------------------------------------------------------------------------------

constexpr const char* kTestChatMain = R"(
local function flags(a) return tostring(a.is_owner) .. tostring(a.is_mod) .. tostring(a.is_member) end
test.on("chat", function(c)
  test.report(string.format("chat %q by %s (%s) %s id=%s stream=%s simulated=%s kind=%s count=%s backlog=%s",
    c.text, c.author.name, c.author.id, flags(c.author), c.id, c.stream, tostring(c.simulated), c.kind,
    tostring(c.count), tostring(c.backlog)))
end)
test.on("chat.super_chat", function(c)
  test.report("super " .. c.amount_text .. " " .. c.amount.currency .. " " .. tostring(c.amount.value))
end)
test.on("chat.gift", function(c) test.report("gift " .. tostring(c.count)) end)
function next_handler() return test.on("x", function() end) end
)";

// A made-up line goes through the usual handlers, marked as simulated and from the stream
// "simulator". The cases show the values filled in: a missing author is @Tester, a missing
// currency is USD, a name without an @ gets one, and a count of 0 becomes 1. Flags have to be true
// itself, so mod = 1 leaves is_mod false.
TEST_F(PluginEmotesApi, TestChatReachesOnlyTheCallersOwnHandlers) {
  auto p = start_loaded(host, "test-chat", kTestChatMain);
  // Listens to the same event in a second plugin, to show that the lines stay with the plugin that
  // made them.
  auto other = start_loaded(host, "other", R"(test.on("chat", function(c) test.report("other heard " .. c.text) end))");
  // The ids of handlers and of made-up lines come from one counter. Registering a handler just
  // before the cases gives its current value n, so the lines get test-(n+1), test-(n+2) and so on,
  // however many ids were taken while loading.
  const std::string first = console_answer(p, "next_handler()");
  expect_answers(p, {
                        {"test.__chat()", "(no value)"},
                        {"test.__chat({kind = 'superchat', amount = 5, text = 'Hi', author = 'Mira'})", "(no value)"},
                        {"test.__chat({kind = 'gift', count = 0, author = '@@Big Fan', owner = true, mod = 1, member = true})",
                         "(no value)"},
                        {"test.__chat({kind = 'super_chat', amount = 2.5, currency = 'EUR', count = 0/0})", "(no value)"},
                        {"test.__chat({kind = 'jewel'})",
                         "error: test.chat: unknown kind \"jewel\" (text, super_chat, super_sticker, member, milestone or gift)"},
                        {"test.__chat({kind = 'gift_received'})",
                         "error: test.chat: unknown kind \"gift_received\" (text, super_chat, super_sticker, member, milestone or gift)"},
                        {"test.__chat('x')", "error: bad argument #1 to test.__chat(): a table or nil expected, got string"},
                        {"test.__chat({text = 'last'})", "(no value)"},
                    });
  // The calls only put the lines in a queue, and the handlers run after the console's code has
  // returned. The other plugin is settled too, since its silence means nothing before it has had a
  // turn.
  settle(p);
  settle(other);
  const int n = std::stoi(first);
  auto id = [&](int k) { return "test-" + std::to_string(n + k); };
  // For each line the "chat" handler reports before the one for its kind, which is the order they
  // were registered in. The line named "last" has the number right after the second super chat,
  // although two refused calls came between them.
  EXPECT_EQ(reports(p.shared),
            (Lines{
                "chat \"\" by @Tester (UCtesttester) falsefalsefalse id=" + id(1) +
                    " stream=simulator simulated=true kind=text count=nil backlog=false",
                "chat \"Hi\" by @Mira (UCtestmira) falsefalsefalse id=" + id(2) +
                    " stream=simulator simulated=true kind=super_chat count=nil backlog=false",
                "super USD 5.00 USD 5.0",
                "chat \"\" by @@Big Fan (UCtestbig fan) truefalsetrue id=" + id(3) +
                    " stream=simulator simulated=true kind=gift count=1 backlog=false",
                "gift 1",
                "chat \"\" by @Tester (UCtesttester) falsefalsefalse id=" + id(4) +
                    " stream=simulator simulated=true kind=super_chat count=nil backlog=false",
                "super EUR 2.50 EUR 2.5",
                // The unknown kinds took no id.
                "chat \"last\" by @Tester (UCtesttester) falsefalsefalse id=" + id(5) +
                    " stream=simulator simulated=true kind=text count=nil backlog=false",
            }));
  EXPECT_TRUE(reports(other.shared).empty());
}

// A loop inside one callback makes lines far faster than they are read once it returns: what may
// wait is bounded (256 lines, 4 MiB of texts), and the posts beyond are ignored.
TEST_F(PluginEmotesApi, MadeUpLinesWaitingAreBounded) {
  // The handler counts and doesn't report, so the number of lines heard can be asked for
  // afterwards without hundreds of lines in the console.
  auto p = start_loaded(host, "test-chat", R"(
local heard = 0
test.on("chat", function(c) heard = heard + 1 end)
function heard_count() return heard end)");
  expect_answers(p, {{"for i = 1, 300 do test.__chat({text = 'x'}) end", "(no value)"}});
  settle(p);
  // Of the 300 lines the first 256 were kept. The other 44 were dropped without an error, as the
  // loop ended normally.
  EXPECT_EQ(console_answer(p, "heard_count()"), "256");
  // Read, they make room again; big texts meet the byte bound first.
  expect_answers(p, {{"for i = 1, 10 do test.__chat({text = string.rep('y', 1024 * 1024)}) end", "(no value)"}});
  // Lets the handlers read what is waiting, so the total asked for next includes all the lines
  // that got in.
  settle(p);
  // Three of the ten lines got in, 256 + 3 = 259. A fourth text of 1 MiB would have brought the
  // waiting texts to the full 4 MiB.
  EXPECT_EQ(console_answer(p, "heard_count()"), "259");
}

// ---- crypto -------------------------------------------------------------------------------------

TEST(Base64, EncodesAndDecodesBothAlphabetsStrictly) {
  using hx::Base64Alphabet;
  using hx::Base64Padding;
  EXPECT_EQ(hx::base64_encode(""), "");
  // One byte is 8 bits: two characters hold them, and two "=" fill the group of four. Two bytes
  // need three characters and one "=", and a multiple of three bytes needs none.
  EXPECT_EQ(hx::base64_encode("f"), "Zg==");
  EXPECT_EQ(hx::base64_encode("fo"), "Zm8=");
  EXPECT_EQ(hx::base64_encode("foobar"), "Zm9vYmFy");
  // These two bytes cut into groups of six bits give 62, 63 and 60. The first two are the values
  // whose characters differ between the alphabets: + and / in the standard one, - and _ in the one
  // for addresses.
  EXPECT_EQ(hx::base64_encode("\xFB\xFF"), "+/8=");
  EXPECT_EQ(hx::base64_encode("\xFB\xFF", Base64Alphabet::url, Base64Padding::unpadded), "-_8");
  EXPECT_EQ(hx::base64_encode("\xFB\xFF", Base64Alphabet::url), "-_8=");
  // An empty `bytes` means the text has to be refused as a whole. That is different from the empty
  // text, which decodes to zero bytes.
  struct Decode {
    std::string text;
    Base64Alphabet alphabet;
    Base64Padding padding;
    std::optional<std::string> bytes;
  };
  // The decoder accepts only the exact text the encoder would write in the same alphabet and
  // padding. "Zh==" has the right length, but its h ends in a 1 bit that belongs to no byte, so
  // accepting it would give "f" a second spelling next to "Zg==". A line break inside is refused
  // as well.
  const Decode cases[] = {
      {"Zm9vYmFy", Base64Alphabet::standard, Base64Padding::padded, "foobar"},
      {"Zg==", Base64Alphabet::standard, Base64Padding::padded, "f"},
      {"", Base64Alphabet::standard, Base64Padding::padded, ""},
      {"Zg", Base64Alphabet::standard, Base64Padding::padded, std::nullopt},      // padding missing
      {"Zg=", Base64Alphabet::standard, Base64Padding::padded, std::nullopt},     // half the padding
      {"Zm8==", Base64Alphabet::standard, Base64Padding::padded, std::nullopt},   // too much
      {"Z===", Base64Alphabet::standard, Base64Padding::padded, std::nullopt},    // no whole byte
      {"Zh==", Base64Alphabet::standard, Base64Padding::padded, std::nullopt},    // bits left over
      {"Zg=A", Base64Alphabet::standard, Base64Padding::padded, std::nullopt},    // "=" inside
      {"-_8=", Base64Alphabet::standard, Base64Padding::padded, std::nullopt},    // the other alphabet
      {"-_8=", Base64Alphabet::url, Base64Padding::padded, "\xFB\xFF"},
      {"-_8", Base64Alphabet::url, Base64Padding::unpadded, "\xFB\xFF"},
      {"-_8=", Base64Alphabet::url, Base64Padding::unpadded, std::nullopt},
      {"+/8", Base64Alphabet::url, Base64Padding::unpadded, std::nullopt},
      {"Z", Base64Alphabet::url, Base64Padding::unpadded, std::nullopt},
      {"Zm9v\nYmFy", Base64Alphabet::standard, Base64Padding::padded, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hx::base64_decode(c.text, c.alphabet, c.padding), c.bytes) << c.text;
}

// Hashes take any bytes, valid UTF-8 or not, and a number counts as its text.
// crypto.base64_decode() is more lenient than the function it stands on: it trims blanks around
// the text, even the wide U+3000, and takes both alphabets. Without padding only the address
// alphabet will do, so "-_8" decodes and "+/8" gives nil. Text that can't be decoded is nil, not
// an error.
TEST(PluginCryptoApi, DigestsSignaturesAndBase64) {
  PluginHost host;
  // Decoded bytes such as FB FF aren't valid UTF-8, so the cases compare them as hex digits. The
  // outer brackets in hex() drop the second result of gsub, the number of replacements, which the
  // console would print too.
  auto p = start_loaded(host, "hashes", R"(
function hex(s) return (s:gsub(".", function(c) return string.format("%02X", c:byte()) end)) end
)");
  // The doubled backslash leaves an escape for Lua to read, where \170 is decimal: byte 0xAA. 131
  // of them are longer than SHA-256's block of 64 bytes, so HMAC has to hash the key before using
  // it.
  const std::string long_key = "string.rep('\\170', 131)";
  expect_answers(p, {
                        {"crypto.sha256('abc')", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                        {"crypto.sha256('')", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                        {"crypto.sha256(5) == crypto.sha256('5')", "true"},
                        {"#crypto.sha256('\\255')", "64"},
                        // RFC 4231 cases 1, 2 and 6 (a key longer than the block).
                        {"crypto.hmac_sha256(string.rep('\\11', 20), 'Hi There')",
                         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
                        {"crypto.hmac_sha256('Jefe', 'what do ya want for nothing?')",
                         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
                        {"crypto.hmac_sha256(" + long_key + ", 'Test Using Larger Than Block-Size Key - Hash Key First')",
                         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
                        {"crypto.hmac_sha256('', '')", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
                        {"crypto.sha256({})", "error: bad argument #1 to crypto.sha256(): text expected, got table"},
                        {"crypto.hmac_sha256('k')", "error: bad argument #2 to crypto.hmac_sha256(): text expected, got no value"},
                        {"crypto.base64_encode('hi')", "aGk="},
                        {"crypto.base64_encode('\\255\\0')", "/wA="},
                        {"crypto.base64_decode('aGk=')", "hi"},
                        {"crypto.base64_decode('aGk')", "hi"},
                        {"crypto.base64_decode(' aGk=\\n')", "hi"},
                        {"crypto.base64_decode('\\u{3000}aGk=')", "hi"},
                        {"hex(crypto.base64_decode('-_8'))", "FBFF"},
                        {"hex(crypto.base64_decode('-_8='))", "FBFF"},
                        {"hex(crypto.base64_decode('+/8='))", "FBFF"},
                        {"tostring(crypto.base64_decode('+/8'))", "nil"},
                        {"tostring(crypto.base64_decode('aG\\nk='))", "nil"},
                        {"tostring(crypto.base64_decode('aGl='))", "nil"},
                        {"crypto.base64_decode('')", ""},
                        {"crypto.base64_decode('\\255')",
                         "error: bad argument #1 to crypto.base64_decode(): the text isn't valid UTF-8"},
                    });
  EXPECT_EQ(p.shared->stats().api_calls.at("crypto.sha256"), 5u);  // the argument error isn't counted
}

// The pattern fixes the two places that aren't random in a version 4 UUID: the third group starts
// with 4, the fourth with 8, 9, a or b. %x also matches capitals, so the comparison with u:lower()
// is what rules them out.
TEST(PluginCryptoApi, UuidsAreRandomVersionFour) {
  PluginHost host;
  // `seen` and `n` are globals of the plugin and last from one console call to the next. A repeat
  // is therefore found among all 1,000 ids and not just within a run, and each run answers the
  // running total: 100, 200 and so on.
  auto p = start_loaded(host, "ids", R"(
seen, n = {}, 0
function check()
  for i = 1, 100 do
    local u = crypto.uuid()
    if seen[u] then return "twice: " .. u end
    seen[u] = true
    n = n + 1
    if not u:match("^%x%x%x%x%x%x%x%x%-%x%x%x%x%-4%x%x%x%-[89ab]%x%x%x%-%x%x%x%x%x%x%x%x%x%x%x%x$") or u:lower() ~= u then
      return "bad: " .. u
    end
  end
  return n
end
)");
  // In runs of 100: the test clock moves at every reading, and the console's budget is 2 s.
  for (int run = 1; run <= 10; ++run) EXPECT_EQ(console_answer(p, "check()"), std::to_string(run * 100));
}

// ---- qr.make ------------------------------------------------------------------------------------

// Runs a command and answers its standard output.
std::string run(const std::string& command) {
  std::string out;
  // popen hands the command to a shell, so callers can send the error stream to the output or
  // throw it away within the command itself.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "(no pipe)";
  char buffer[4096];
  // Appends by the number of bytes read and not as a C string, so a zero byte in the output is
  // kept. The scan of a text with a NUL in it depends on that.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The tests take a picture the whole way round: qr.make()'s data address is fetched through the
// console, decoded to SVG, rendered to PNG and scanned. That needs the programs rsvg-convert and
// zbarimg on the machine that runs the tests.
class PluginQrApi : public testing::Test {
 protected:
  // The SVG document of the data address `expr` answers, read through the console in pieces
  // (its answers are cut at 4,000 characters).
  std::string svg(const RunningPlugin& p, const std::string& expr) {
    // Keeps the address in the global `got`, so the expression runs once and all the pieces are
    // cut from the same text.
    const std::string length = console_answer(p, "got = " + expr + "; return #got");
    // An error goes back as it is, because stoul below would throw on a text that doesn't begin
    // with a number.
    if (length.starts_with("error")) return length;
    std::string url;
    // Lua counts from 1 and sub() includes its end, so the pieces are 1 to 3000, 3001 to 6000 and
    // so on. The end of the last may lie past the text, which sub() allows.
    for (size_t at = 1; at <= std::stoul(length); at += 3000)
      url += console_answer(p, "got:sub(" + std::to_string(at) + ", " + std::to_string(at + 2999) + ")");
    return svg_of(url);
  }
  std::string svg_of(const std::string& url) {
    const std::string prefix = "data:image/svg+xml;base64,";
    EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 60);
    // The EXPECT above records the failure but goes on, so the prefix is tested again before it is
    // cut off a text that may not have it.
    if (!url.starts_with(prefix)) return {};
    return hx::base64_decode(url.substr(prefix.size())).value_or("");
  }
  // The \1 in the pattern has to repeat the width, so a number is answered only when the height
  // and both sides of the viewBox are the same. Otherwise the answer is "none", which no expected
  // size equals.
  static std::string width_of(const std::string& svg) {
    std::smatch m;
    return std::regex_search(svg, m, std::regex(R"re(<svg [^>]*width="(\d+)" height="\1" viewBox="0 0 \1 \1")re")) ? m[1].str()
                                                                                                               : "none";
  }
  // What a scanner reads of the picture, rendered to PNG by a real SVG renderer.
  std::string scan(const std::string& svg) {
    const auto folder = host.plugin_data();
    std::filesystem::create_directories(folder);
    const auto in = folder / "code.svg";
    const auto png = folder / "code.png";
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete on disk before the renderer opens it.
    std::ofstream(in, std::ios::binary) << svg;
    // The error stream is joined to the output, so a complaint of the renderer, or of the shell
    // when the program isn't there, fails the check for an empty answer.
    const std::string rendered = run("rsvg-convert -o '" + png.string() + "' '" + in.string() + "' 2>&1");
    EXPECT_EQ(rendered, "");
    // Its complaints (no system bus here) go to the error stream, left out.
    std::string read = run("zbarimg --quiet --raw -Sbinary '" + png.string() + "' 2>/dev/null");
    // zbarimg ends what it prints with a line break. Only one is taken off, so a line break at the
    // end of the text itself would remain.
    if (read.ends_with('\n')) read.pop_back();
    return read;
  }
  PluginHost host;
};

TEST_F(PluginQrApi, DrawsAScannableCodeOfTheTextsOwnBytes) {
  auto p = start_loaded(host, "qr-codes", "");
  const std::string abc = svg(p, "qr.make('abc')");
  EXPECT_TRUE(abc.starts_with("<?xml version=\"1.0\" standalone=\"yes\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_NE(abc.find("shape-rendering=\"crispEdges\""), std::string::npos);
  // The first dark module is at 36, four modules of 9 pixels in, which is the width of the quiet
  // zone on each side. The background covers the quiet zone too.
  EXPECT_NE(abc.find("<rect x=\"0\" y=\"0\" width=\"261\" height=\"261\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"M36 36h9v9h-9z"),
            std::string::npos);
  EXPECT_EQ(width_of(abc), "261");  // version 1: 21 modules and the quiet zone, 9 pixels each
  EXPECT_EQ(scan(abc), "abc");
  // A thousand characters is the longest text allowed, so the largest code has to stay readable as
  // well.
  const std::string digits(1000, '7');
  EXPECT_EQ(scan(svg(p, "qr.make(string.rep('7', 1000))")), digits);
  EXPECT_EQ(scan(svg(p, "qr.make('Grüße 世界')")), "Grüße 世界");
  // Other colours, written with mixed upper and lower case, mustn't stop a scanner from reading
  // the code.
  EXPECT_EQ(scan(svg(p, "qr.make('https://example.com/Q?x=1', {color = '#1A2b3C', background = '#FFFFF0'})")),
            "https://example.com/Q?x=1");
}

// Sizes are brought into the range 64 to 1024, and an option of the wrong type is ignored, but a
// colour given as text has to be # and six hex digits. The length is checked before the colours,
// as the 1,001 letters with a bad colour show. It is counted in UTF-8 bytes: 500 é are 1,000 bytes
// and pass, 501 are refused.
TEST_F(PluginQrApi, SizesColoursAndLengthsAreChecked) {
  auto p = start_loaded(host, "qr-codes", "");
  expect_answers(p, {
                        {"qr.make('abc', {size = 10}) == qr.make('abc', {size = 64})", "true"},
                        {"qr.make('abc', {size = 5000}) == qr.make('abc', {size = 1024})", "true"},
                        {"qr.make('abc', {size = 0/0}) == qr.make('abc')", "true"},
                        {"qr.make('abc', {size = '64'}) == qr.make('abc')", "true"},
                        {"qr.make('abc', {color = 5}) == qr.make('abc')", "true"},
                        {"qr.make('abc', {color = '#fff'})", "error: QR colours are \"#rrggbb\""},
                        {"qr.make('abc', {background = '000000'})", "error: QR colours are \"#rrggbb\""},
                        {"qr.make('abc', {color = '#00000g'})", "error: QR colours are \"#rrggbb\""},
                        {"qr.make('')", "error: a QR code holds 1 to 1000 characters"},
                        {"qr.make(string.rep('a', 1001), {color = 'bad'})", "error: a QR code holds 1 to 1000 characters"},
                        {"#qr.make(string.rep('é', 500)) > 0", "true"},
                        {"qr.make(string.rep('é', 501))", "error: a QR code holds 1 to 1000 characters"},
                        {"qr.make({})", "error: bad argument #1 to qr.make(): text expected, got table"},
                        {"qr.make('a', 5)", "error: bad argument #2 to qr.make(): a table or nil expected, got number"},
                    });
  // Modules are a whole number of pixels, rounded up: the 29 modules across, quiet zone included,
  // need 64 / 29 = 2.2 pixels each, so they get 3, and 29 × 3 is 87.
  EXPECT_EQ(width_of(svg(p, "qr.make('abc', {size = 10})")), "87");
  // In the same way 1024 / 29 = 35.3 becomes 36, and 29 × 36 is 1044: the picture may be somewhat
  // larger than the largest size that can be asked for.
  EXPECT_EQ(width_of(svg(p, "qr.make('abc', {size = 5000})")), "1044");
  // A NUL byte is a character of the text like any other.
  EXPECT_EQ(scan(svg(p, "qr.make('a\\0b')")), std::string("a\0b", 3));
}

// ---- i18n ---------------------------------------------------------------------------------------

class PluginI18nApi : public testing::Test {
 protected:
  std::filesystem::path folder() { return host.plugins_folder() / "texts"; }
  // Publishes the app's language as the platform's "app" data. The plugin looks at it on each
  // call, so tests can change it while the plugin runs.
  void locale(const char* language) { host.platform().set_data("app", {{"locale", language}}); }
  // A locale file of exactly `bytes` bytes holding {"menu":{"start":text}} and blanks.
  void sized_file(const std::string& language, const std::string& text, size_t bytes) {
    std::string json = R"({"menu":{"start":")" + text + R"("}})";
    // `bytes` has to be at least the length of the JSON before this, as the unsigned difference
    // would wrap around otherwise. Blanks after the value are allowed in JSON, so the file stays
    // readable at any size.
    json.append(bytes - json.size(), ' ');
    put_file(folder() / "locales" / (language + ".json"), json);
  }
  // Writes the two files before the plugin starts. The one for hi exists but is empty, so falling
  // back to English also has to work when a closer file is there and merely lacks the key.
  RunningPlugin start() {
    host.write_plugin("texts", "");
    put_file(folder() / "locales/hi.json", "{}");
    // The name stands twice in the text, to show that each place is filled, and `n` is a number,
    // to show that only a text counts as a translation.
    put_file(folder() / "locales/en.json", R"({"menu":{"start":"Start {name} {name}","n":5}})");
    auto p = host.start("texts");
    EXPECT_TRUE(p) << p.error();
    EXPECT_TRUE(host.wait_loaded(*p));
    return *p;
  }
  PluginHost host;
};

// Neither hi-IN nor hi has the key, so the English text is used. A placeholder without a value
// stays as written, and a table is filled in as JSON. A key that leads to nothing, to a group or
// to a number is answered as the key itself, so a plugin always has something to show.
TEST_F(PluginI18nApi, FallsBackToEnglishAndFillsPlaceholders) {
  locale("hi-IN");
  auto p = start();
  expect_answers(p, {
                        {"i18n.locale()", "hi-IN"},
                        {"i18n.t('menu.start', {name = 3})", "Start 3 3"},
                        {"i18n.t('menu.start', {name = 'Mira'})", "Start Mira Mira"},
                        {"i18n.t('menu.start')", "Start {name} {name}"},
                        {"i18n.t('menu.start', {})", "Start {name} {name}"},
                        {"i18n.t('menu.start', {name = {1, true}})", "Start [1,true] [1,true]"},
                        {"i18n.t('menu.start', {name = 2.5})", "Start 2.5 2.5"},
                        {"i18n.t('menu')", "menu"},
                        {"i18n.t('menu.n')", "menu.n"},
                        {"i18n.t('nope')", "nope"},
                        {"i18n.t(5)", "5"},
                        {"i18n.t('menu.start', {name = print})", "error: a function can't be stored or sent as data"},
                        {"i18n.t('menu.start', 'x')", "error: bad argument #2 to i18n.t(): a table or nil expected, got string"},
                    });
}

TEST_F(PluginI18nApi, NamesFillInByteOrder) {
  locale("en");
  // Sets the plugin up by hand, because start() would write its own English file over the one
  // needed here.
  host.write_plugin("texts", "");
  put_file(folder() / "locales/en.json", R"({"k":"{b} and {a}"})");
  auto p = host.start("texts");
  ASSERT_TRUE(p && host.wait_loaded(*p));
  // a comes first: its value brings a {b}, which b's turn then fills like the text's own; the {a}
  // that b brings stays.
  EXPECT_EQ(console_answer(*p, "i18n.t('k', {a = '{b}', b = '{a}'})"), "{a} and {a}");
}

// Thousands of names over a text of megabytes would hold the plugin's thread for minutes: the
// watchdog stops the call as it stops any other code that runs too long.
TEST_F(PluginI18nApi, ALongFillMeetsTheWatchdog) {
  locale("en");
  host.write_plugin("texts", "");
  put_file(folder() / "locales/en.json", R"({"k":"{a}"})");
  auto p = host.start("texts");
  ASSERT_TRUE(p && host.wait_loaded(*p));
  // The clock stands still while the big values are built, so that work can't use up the console's
  // time.
  host.clock().set_step(std::chrono::milliseconds(0));
  // `a` holds 40,000 pieces of 33 characters, 1,320,000 in all. None of the 2,000 other names
  // occurs in the text, but each is one more search through it once {a} has been filled in.
  EXPECT_EQ(console_answer(*p, "a = string.rep('{b}' .. string.rep('-', 30), 40000) v = {a = a} "
                               "for i = 1, 2000 do v['c' .. i] = '' end"),
            "(no value)");
  // Each reading now takes 100 ms of the 2,000 allowed, so a little over twenty readings during
  // the fill are enough. It is the fill itself that has to keep looking at the clock.
  host.clock().set_step(std::chrono::milliseconds(100));  // at every reading
  EXPECT_EQ(console_answer(*p, "i18n.t('k', v)"),
            "error: the plugin ran for more than 2000 ms in one go and was stopped (loops need to end, or hand work "
            "to timer.every)");
  // Without this the next call would soon run out of time too.
  host.clock().set_step(std::chrono::milliseconds(0));
  // Each 33-character piece becomes 31 when its {b} turns into one x: 40,000 × 31 = 1,240,000. It
  // also shows that the plugin can still be used after a call was stopped, with its globals in
  // place.
  EXPECT_EQ(console_answer(*p, "#i18n.t('k', {a = a, b = 'x'})"), "1240000");
}

// The candidates go from the exact language to the bare one and end with English, each named once.
// Blanks around are trimmed and _ becomes -. A name of more than 20 characters, or one with
// characters such as dots and slashes, is dropped, which keeps "../de" from becoming part of a
// file's path.
TEST_F(PluginI18nApi, TheLanguageAndItsCandidates) {
  EXPECT_EQ(locale_candidates("pt_BR"), (Lines{"pt-BR", "pt", "en"}));
  EXPECT_EQ(locale_candidates("en-GB"), (Lines{"en-GB", "en"}));
  EXPECT_EQ(locale_candidates("en_US"), (Lines{"en-US", "en"}));
  EXPECT_EQ(locale_candidates(" en "), (Lines{"en"}));
  EXPECT_EQ(locale_candidates("x"), (Lines{"x", "en"}));
  EXPECT_EQ(locale_candidates(""), (Lines{"en"}));
  EXPECT_EQ(locale_candidates(std::string(21, 'a')), (Lines{"en"}));
  EXPECT_EQ(locale_candidates(std::string(20, 'a')), (Lines{std::string(20, 'a'), "en"}));
  EXPECT_EQ(locale_candidates("../de"), (Lines{"en"}));
  auto p = start();
  EXPECT_EQ(console_answer(p, "i18n.locale()"), "en");  // nothing published yet
  // A locale that isn't a text is treated as if nothing had been published.
  host.platform().set_data("app", {{"locale", 5}});
  EXPECT_EQ(console_answer(p, "i18n.locale()"), "en");
  host.platform().set_data("app", {{"locale", "pt_BR"}});
  // i18n.locale() gives the name as the app published it. Only the search for files uses the form
  // with a hyphen.
  EXPECT_EQ(console_answer(p, "i18n.locale()"), "pt_BR");
}

// A file that can't be used is passed over without an error, and the search goes on to the English
// text. Its two {name} places make that fallback easy to recognise in the answers.
TEST_F(PluginI18nApi, FilesTooBigOrOutsideTheFolderCountAsMissing) {
  auto p = start();
  // A file of exactly the limit is still read, and the one after it, a single byte longer, isn't.
  sized_file("de", "Starten", kMaxLocaleFileBytes);
  sized_file("fr", "Démarrer", kMaxLocaleFileBytes + 1);
  // A link to a file of the plugin's own folder is followed; one that leads outside isn't.
  put_file(folder() / "texts/it.json", R"({"menu":{"start":"Avvia"}})");
  // A relative link is followed from the folder it is in, so this leads to texts/it.json inside
  // the plugin's own folder, which happens to have the same name as the plugin.
  std::filesystem::create_symlink("../texts/it.json", folder() / "locales/it.json");
  put_file(host.plugins_folder() / "other/locales/es.json", R"({"menu":{"start":"Iniciar"}})");
  std::filesystem::create_symlink(host.plugins_folder() / "other/locales/es.json", folder() / "locales/es.json");
  // A folder with the name of a locale file, which exists but can't be read as one.
  std::filesystem::create_directories(folder() / "locales/nl.json");
  // Valid JSON, but keys are looked up in an object, so a list at the top is no use as a locale
  // file.
  put_file(folder() / "locales/sv.json", R"(["not", "an", "object"])");
  struct Lang {
    const char* locale;
    const char* answer;
  };
  for (const Lang& l : {Lang{"de", "Starten"}, Lang{"fr", "Start {name} {name}"}, Lang{"it", "Avvia"},
                        Lang{"es", "Start {name} {name}"}, Lang{"nl", "Start {name} {name}"},
                        Lang{"sv", "Start {name} {name}"}}) {
    // Changes the language of the plugin while it runs. These files were written after it had
    // loaded, so each is read when its language is first needed, not at the start.
    locale(l.locale);
    EXPECT_EQ(console_answer(p, "i18n.t('menu.start')"), l.answer) << l.locale;
  }
}

TEST_F(PluginI18nApi, AFileAddedLaterIsSeenAfterAReload) {
  locale("hi-IN");
  auto p = start();
  // This first lookup reads the files for hi-IN, and their state is kept from then on, including
  // that hi-IN.json isn't there.
  EXPECT_EQ(console_answer(p, "i18n.t('menu.start')"), "Start {name} {name}");
  put_file(folder() / "locales/hi.json", R"({"menu":{"start":"शुरू"}})");
  put_file(folder() / "locales/hi-IN.json", R"({"menu":{"start":"शुरू करें"}})");
  // Still English: neither the changed file nor the new one is noticed by the plugin that has
  // already looked.
  EXPECT_EQ(console_answer(p, "i18n.t('menu.start')"), "Start {name} {name}");
  // Starting the same id again gives a plugin with nothing remembered, which reads the files anew.
  auto fresh = host.start("texts");
  ASSERT_TRUE(fresh && host.wait_loaded(*fresh));
  // Both files have the key now, and the one for the exact language wins over the one for hi.
  EXPECT_EQ(console_answer(*fresh, "i18n.t('menu.start')"), "शुरू करें");
}

}  // namespace
