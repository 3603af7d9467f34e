// The i18n table: the language from the host platform's data "app", the locale files read once
// per Lua state into the engine's cache, and the placeholders.
#include "plugins/api_i18n.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "lib/utf8.hpp"
#include "plugins/convert.hpp"
#include "plugins/lua_state.hpp"
#include "plugins/platform.hpp"

namespace hx::plugins {

namespace {

constexpr size_t kMaxLanguageBytes = 20;
// What a text may grow to as its placeholders are filled: far more than any menu needs, and
// never the whole computer's memory.
constexpr size_t kMaxTranslatedBytes = 16 * 1024 * 1024;
constexpr std::string_view kTooLong = "that text would be longer than 16 MB once its placeholders are filled";
// How much text the fills go through between two looks at the watchdog's clock.
constexpr size_t kPaceBytes = 1024 * 1024;

bool is_language_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether `inner` is `outer` or lies below it, component by component.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Where the open file really is.
std::optional<std::filesystem::path> real_path_of(int fd) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return std::nullopt;
  return target;
}

std::string app_locale(const Platform& platform) {
  const PluginJson app = platform.data("app");
  if (app.is_object()) {
    auto it = app.find("locale");
    if (it != app.end() && it->is_string()) return it->get<std::string>();
  }
  return "en";
}

// The placeholder's text of a value.
std::string value_text(const PluginJson& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return compact_text(value);
}

// Every "{name}" of `text` replaced by the value's text, or false when the text would grow too
// long. Adds the bytes it went through to `went_through`, so that the caller can pace the fills.
bool fill(std::string& text, const std::string& name, const PluginJson& value, size_t& went_through) {
  const std::string placeholder = "{" + name + "}";
  size_t at = text.find(placeholder);
  went_through += text.size();
  if (at == std::string::npos) return true;
  const std::string with = value_text(value);
  std::string out;
  size_t from = 0;
  for (; at != std::string::npos; at = text.find(placeholder, from)) {
    if (out.size() + (at - from) + with.size() > kMaxTranslatedBytes) return false;
    out.append(text, from, at - from);
    out += with;
    from = at + placeholder.size();
  }
  if (out.size() + (text.size() - from) > kMaxTranslatedBytes) return false;
  out.append(text, from);
  went_through += out.size();
  text = std::move(out);
  return true;
}

}  // namespace

std::vector<std::string> locale_candidates(std::string_view language) {
  std::vector<std::string> out;
  const std::string_view trimmed = trim_white_space(language);
  if (!trimmed.empty() && trimmed.size() <= kMaxLanguageBytes &&
      std::all_of(trimmed.begin(), trimmed.end(), is_language_char)) {
    std::string first(trimmed);
    std::replace(first.begin(), first.end(), '_', '-');
    out.push_back(first);
    if (const size_t cut = trimmed.find_first_of("-_"); cut != std::string_view::npos)
      out.emplace_back(trimmed.substr(0, cut));
  }
  if (std::find(out.begin(), out.end(), "en") == out.end()) out.emplace_back("en");
  return out;
}

std::optional<PluginJson> read_locale_file(const std::filesystem::path& plugin_dir, std::string_view language) {
  const std::filesystem::path file = plugin_dir / "locales" / (std::string(language) + ".json");
  // Non-blocking, so that a pipe put in the file's place can't hold the plugin's thread.
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxLocaleFileBytes)
    return std::nullopt;
  // A link is followed, but only to a file of the plugin's own folder.
  std::error_code ec;
  const auto folder = std::filesystem::canonical(plugin_dir, ec);
  const auto real = real_path_of(f.fd);
  if (ec || !real || !lies_inside(*real, folder)) return std::nullopt;
  std::string text(kMaxLocaleFileBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(f.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxLocaleFileBytes) return std::nullopt;  // it grew since it was measured
  text.resize(got);
  auto parsed = parse_plugin_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

Outcome<std::string, std::string> translate(const std::vector<const PluginJson*>& objects, std::string_view key,
                                            const PluginJson& vars, const std::function<void()>& now_and_then) {
  for (const PluginJson* object : objects) {
    const PluginJson* at = object;
    size_t from = 0;
    while (at) {
      const size_t dot = key.find('.', from);
      const std::string piece(key.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
      if (!at->is_object()) {
        at = nullptr;
        break;
      }
      auto it = at->find(piece);
      at = it == at->end() ? nullptr : &*it;
      if (dot == std::string_view::npos) break;
      from = dot + 1;
    }
    if (!at || !at->is_string()) continue;
    std::string text = at->get<std::string>();
    if (!vars.is_object()) return text;
    size_t went_through = 0;
    for (const auto& [name, value] : vars.items()) {
      if (!fill(text, name, value, went_through)) return fail(std::string(kTooLong));
      if (went_through >= kPaceBytes && now_and_then) {
        went_through = 0;
        now_and_then();
      }
    }
    return text;
  }
  return std::string(key);
}

int api_i18n_locale(lua_State* L, const ApiCall& call) {
  const std::string locale = app_locale(*call.ctx.platform);
  lua_pushlstring(L, locale.data(), locale.size());
  return 1;
}

int api_i18n_t(lua_State* L, const ApiCall& call, std::string_view key, std::optional<LuaTable> vars_table) {
  PluginJson vars;
  if (vars_table) {
    auto converted = lua_to_json(L, vars_table->index);
    if (!converted) return raise_sentence(L, converted.error());
    vars = std::move(*converted);
  }
  auto& cache = call.ctx.state.locales;
  std::vector<const PluginJson*> objects;
  for (const std::string& language : locale_candidates(app_locale(*call.ctx.platform))) {
    auto it = cache.find(language);
    if (it == cache.end()) it = cache.emplace(language, read_locale_file(call.ctx.dir, language)).first;
    if (it->second) objects.push_back(&*it->second);
  }
  // Many names over a long text take long: the watchdog looks at the clock between them.
  auto text = translate(objects, key, vars, [L] { check_budget(L); });
  if (!text) return raise_sentence(L, text.error());
  lua_pushlstring(L, text->data(), text->size());
  return 1;
}

}  // namespace hx::plugins
