#include "plugins/ui.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "commands/events.hpp"
#include "lib/json_write.hpp"
#include "lib/utf8.hpp"
#include "plugins/convert.hpp"
#include "plugins/engine.hpp"
#include "plugins/handlers.hpp"
#include "plugins/running.hpp"

namespace hx::plugins {

namespace {

constexpr double kWholeLimit = 9e15;
constexpr std::string_view kWindowPrefix = "plugin__";

Json removal_json(const std::string& plugin, const std::string& key) {
  return Json{{"plugin", plugin}, {"target", key}, {"tree", nullptr}};
}

// A string as UTF-8, invalid sequences replaced.
std::string key_text(lua_State* L, int index) {
  size_t len = 0;
  const char* k = lua_tolstring(L, index, &len);
  return utf8_lossy(std::string_view(k, len));
}

// Whether the string key at `index` reads as itself (it is UTF-8 already).
bool clean_key(lua_State* L, int index) {
  size_t len = 0;
  const char* k = lua_tolstring(L, index, &len);
  return is_utf8(std::string_view(k, len));
}

// The text as UTF-8 (invalid sequences replaced), cut to its first kUiMaxTextChars characters.
std::string ui_text(lua_State* L, int index) {
  std::string text = key_text(L, index);
  if (text.size() <= kUiMaxTextChars) return text;
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == kUiMaxTextChars) {
      text.resize(i);
      break;
    }
  }
  return text;
}

std::string type_name(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNUMBER: return lua_isinteger(L, index) ? "integer" : "number";
    case LUA_TLIGHTUSERDATA: return "lightuserdata";
    default: return lua_typename(L, lua_type(L, index));
  }
}

Json ui_number(lua_State* L, int index) {
  if (lua_isinteger(L, index)) return Json(static_cast<int64_t>(lua_tointeger(L, index)));
  const double d = lua_tonumber(L, index);
  if (!std::isfinite(d)) return nullptr;
  if (std::trunc(d) == d && std::fabs(d) < kWholeLimit) return Json(static_cast<int64_t>(d));
  return Json(d);
}

size_t digits(uint64_t v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// The size of `v.dump(-1, ' ', false, replace)` without writing it; fractional numbers (and
// anything else rare) are measured by the writer itself.
size_t compact_bytes(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return 4;
    case Json::value_t::boolean: return v.get<bool>() ? 4 : 5;
    case Json::value_t::string: return json_string_bytes(v.get_ref<const std::string&>());
    case Json::value_t::number_unsigned: return digits(v.get<uint64_t>());
    case Json::value_t::number_integer: {
      const int64_t i = v.get<int64_t>();
      return i < 0 ? 1 + digits(0 - static_cast<uint64_t>(i)) : digits(static_cast<uint64_t>(i));
    }
    case Json::value_t::array: {
      size_t n = v.empty() ? 2 : 1 + v.size();  // brackets and commas
      for (const auto& item : v) n += compact_bytes(item);
      return n;
    }
    case Json::value_t::object: {
      size_t n = v.empty() ? 2 : 1 + 2 * v.size();  // braces, colons and commas
      for (const auto& [key, item] : v.get_ref<const Json::object_t&>()) n += json_string_bytes(key) + compact_bytes(item);
      return n;
    }
    default: return v.dump(-1, ' ', false, Json::error_handler_t::replace).size();
  }
}

std::string too_big(size_t bytes) {
  return "the interface is too big (" + std::to_string(bytes / 1024) + " KB; the limit is " +
         std::to_string(kUiMaxTreeBytes / 1024) + " KB)";
}

// Adds the bytes of a text (a string value or a key) to the conversion's tally. Their sum is at
// most the tree's size, so once it is far past the limit the tree can't pass the size check:
// the conversion ends there instead of building a JSON value of any size (2,000 copies of one
// long key or text would otherwise take gigabytes that the plugin's memory limit never sees).
std::optional<std::string> tally_text(UiTally& tally, size_t bytes) {
  tally.text_bytes += bytes;
  if (tally.text_bytes <= kUiTextBytesCutOff) return std::nullopt;
  return too_big(tally.text_bytes);
}

// The bytes of an array's or an object's compact text, counted as its members are added: exact
// while every key is surely new; a key that may replace a member already there (rare: keys of
// two kinds that read alike) leaves the value to be measured whole once it is done.
struct CompactSize {
  size_t members = 0;
  size_t bytes = 0;
  bool exact = true;
  void add_item(size_t value_bytes) {
    ++members;
    bytes += value_bytes;
  }
  void add_field(size_t key_bytes, size_t value_bytes, bool fresh) {
    add_item(key_bytes + 1 + value_bytes);  // the key, its colon and the value
    exact = exact && fresh;
  }
  // With the brackets and commas around the members.
  size_t of(const Json& value) const {
    if (!exact) return compact_bytes(value);
    return members == 0 ? 2 : 1 + members + bytes;
  }
};

Outcome<Json, std::string> convert_value(lua_State* L, int index, int depth, UiTally& tally, const UiNamer& name,
                                         size_t& bytes);

// Converts the value on top (its key below it) into out[key] and pops the value; on failure
// pops the key too, which ends the caller's walk, and answers the sentence. `fresh` says the key
// can't be in `out` yet (the walk has given only keys of its kind, each once), so it is appended
// without looking; otherwise a key already there gets the new value in its place.
std::optional<std::string> put_field(lua_State* L, Json& out, CompactSize& size, std::string key, bool fresh,
                                     int depth, UiTally& tally, const UiNamer& name) {
  size_t value_bytes = 0;
  auto value = convert_value(L, lua_gettop(L), depth + 1, tally, name, value_bytes);
  lua_pop(L, 1);
  if (!value) {
    lua_pop(L, 1);
    return std::move(value.error());
  }
  size.add_field(json_string_bytes(key), value_bytes, fresh);
  if (fresh) {
    out.get_ref<Json::object_t&>().emplace_back(std::move(key), std::move(value).value());
  } else {
    out[key] = std::move(value).value();
  }
  return std::nullopt;
}

// An empty object with room for a few fields: its members hold their keys as constants, so
// growing it copies every value already in it.
Json fields_object() {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(4);
  return out;
}

// The kinds of keys one table's walk has given: Lua keeps its keys unique, so a key can only
// repeat one already converted when two kinds meet (a string "1" and an integer 1) or a key's
// invalid UTF-8 was replaced.
struct KeyKinds {
  bool strings = false;   // string keys that read as themselves
  bool integers = false;  // integer keys, written in decimal
  bool changed = false;   // string keys whose invalid UTF-8 was replaced
  // Records a key of the kind; whether it is surely new.
  bool fresh(bool is_string, bool clean) {
    const bool was_clean_strings = !integers && !changed, was_integers = !strings && !changed;
    if (is_string && clean) {
      strings = true;
      return was_clean_strings;
    }
    if (is_string) {
      changed = true;
      return false;
    }
    integers = true;
    return was_integers;
  }
};

// Past this raw length a node's positions are found from its keys: a table of a few keys can
// have a raw length in the billions (1, 2, 4, 8 … 2^40), and counting up to it would never end.
constexpr lua_Integer kUiDenseLength = 65536;

// The positions from 1 to `n` of the table at `index` that hold a value other than false, in order.
std::vector<lua_Integer> positions_in_use(lua_State* L, int index, lua_Integer n) {
  std::vector<lua_Integer> out;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    if (lua_isinteger(L, -2) && lua_toboolean(L, -1)) {
      const lua_Integer i = lua_tointeger(L, -2);
      if (i >= 1 && i <= n) out.push_back(i);
    }
    lua_pop(L, 1);
  }
  std::sort(out.begin(), out.end());
  return out;
}

constexpr size_t kTypeKeyBytes = 6, kChildrenKeyBytes = 10;  // "type" and "children", quoted

Outcome<Json, std::string> ui_table(lua_State* L, int index, int depth, UiTally& tally, const UiNamer& name,
                                    size_t& bytes) {
  if (!lua_checkstack(L, 4)) return fail(std::string(kUiTooDeep));
  lua_pushliteral(L, "type");
  lua_rawget(L, index);
  const bool node = lua_type(L, -1) == LUA_TSTRING;
  if (node) {
    Json out = fields_object();
    CompactSize size;
    size_t item_bytes = 0;
    auto type = convert_value(L, lua_gettop(L), depth + 1, tally, name, item_bytes);  // it counts like any field
    lua_pop(L, 1);
    if (!type) return type;
    out["type"] = std::move(type).value();
    size.add_field(kTypeKeyBytes, item_bytes, true);
    Json children;  // an array once a child is there: most elements have none
    CompactSize children_size;
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, index));
    const std::vector<lua_Integer> sparse = n > kUiDenseLength ? positions_in_use(L, index, n) : std::vector<lua_Integer>{};
    const lua_Integer steps = n > kUiDenseLength ? static_cast<lua_Integer>(sparse.size()) : n;
    for (lua_Integer step = 0; step < steps; ++step) {
      const lua_Integer i = n > kUiDenseLength ? sparse[static_cast<size_t>(step)] : step + 1;
      lua_rawgeti(L, index, i);
      const int t = lua_type(L, -1);
      if (t == LUA_TNIL || (t == LUA_TBOOLEAN && !lua_toboolean(L, -1))) {
        lua_pop(L, 1);
        continue;
      }
      auto child = convert_value(L, lua_gettop(L), depth + 1, tally, name, item_bytes);
      lua_pop(L, 1);
      if (!child) return child;
      if (children.is_null()) {
        children = Json::array();
        children.get_ref<Json::array_t&>().reserve(std::min<size_t>(static_cast<size_t>(n - i + 1), kUiMaxElements));
      }
      children.push_back(std::move(child).value());
      children_size.add_item(item_bytes);
    }
    KeyKinds kinds;
    lua_pushnil(L);
    while (lua_next(L, index)) {
      if (lua_type(L, -2) != LUA_TSTRING) {
        lua_pop(L, 1);
        continue;
      }
      const bool clean = clean_key(L, -2);
      std::string key = key_text(L, -2);
      if (key == "type") {
        lua_pop(L, 1);
        continue;
      }
      if (auto over = tally_text(tally, key.size())) {
        lua_pop(L, 2);
        return fail(std::move(*over));
      }
      // "type" is passed over above, so it never meets the one already there.
      const bool fresh = kinds.fresh(true, clean);
      if (auto failed = put_field(L, out, size, std::move(key), fresh, depth, tally, name)) return fail(std::move(*failed));
    }
    if (!children.is_null()) {
      // A field "children" given as well is replaced, which leaves the object to be measured whole.
      size.add_field(kChildrenKeyBytes, children_size.of(children), out.erase("children") == 0);
      out["children"] = std::move(children);
    }
    bytes = size.of(out);
    return out;
  }
  lua_pop(L, 1);
  if (is_sequence(L, index)) {
    Json out = Json::array();
    CompactSize size;
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, index));
    for (lua_Integer i = 1; i <= n; ++i) {
      lua_rawgeti(L, index, i);
      size_t item_bytes = 0;
      auto item = convert_value(L, lua_gettop(L), depth + 1, tally, name, item_bytes);
      lua_pop(L, 1);
      if (!item) return item;
      out.push_back(std::move(item).value());
      size.add_item(item_bytes);
    }
    bytes = size.of(out);
    return out;
  }
  Json out = fields_object();
  CompactSize size;
  KeyKinds kinds;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    std::string key;
    bool fresh = false;
    if (lua_type(L, -2) == LUA_TSTRING) {
      fresh = kinds.fresh(true, clean_key(L, -2));
      key = key_text(L, -2);
    } else if (lua_isinteger(L, -2)) {
      fresh = kinds.fresh(false, true);
      key = std::to_string(lua_tointeger(L, -2));
    } else {
      std::string sentence = "a table with a " + type_name(L, -2) + " key can't be part of an interface";
      lua_pop(L, 2);
      return fail(std::move(sentence));
    }
    if (auto over = tally_text(tally, key.size())) {
      lua_pop(L, 2);
      return fail(std::move(*over));
    }
    if (auto failed = put_field(L, out, size, std::move(key), fresh, depth, tally, name)) return fail(std::move(*failed));
  }
  bytes = size.of(out);
  return out;
}

// Converts the value at `index` and sets `bytes` to the size of its compact text.
Outcome<Json, std::string> convert_value(lua_State* L, int index, int depth, UiTally& tally, const UiNamer& name,
                                         size_t& bytes) {
  if (depth >= kUiMaxDepth) return fail(std::string(kUiTooDeep));
  if (++tally.elements > kUiMaxElements) return fail("the interface has more than " + std::to_string(kUiMaxElements) + " elements");
  switch (lua_type(L, index)) {
    case LUA_TNIL: bytes = 4; return Json(nullptr);
    case LUA_TBOOLEAN: {
      const bool b = lua_toboolean(L, index) != 0;
      bytes = b ? 4 : 5;
      return Json(b);
    }
    case LUA_TNUMBER: {
      Json number = ui_number(L, index);
      bytes = compact_bytes(number);
      return number;
    }
    case LUA_TSTRING: {
      std::string text = ui_text(L, index);
      if (auto over = tally_text(tally, text.size())) return fail(std::move(*over));
      bytes = json_string_bytes(text);
      return Json(std::move(text));
    }
    case LUA_TFUNCTION: {
      lua_pushvalue(L, index);
      std::string handle_name = name(L);
      bytes = 7 + json_string_bytes(handle_name);  // {"$h": and }
      Json handle = Json::object();
      handle.get_ref<Json::object_t&>().emplace_back("$h", std::move(handle_name));
      return handle;
    }
    case LUA_TTABLE: return ui_table(L, index, depth, tally, name, bytes);
    default: return fail("a " + type_name(L, index) + " can't be part of an interface");
  }
}

// Empties a tree from its leaves up. The library frees a tree by first moving every value of it
// into a list of its own; emptied like this, each array and object is freed as it is reached.
// Below the depth a drawing can have, what is left goes to the library's own way, which uses no
// stack however deep a tree is.
void release_tree(Json& v, int depth = 0) {
  if (depth > kUiMaxDepth + 1) return;
  if (v.is_array()) {
    auto& items = v.get_ref<Json::array_t&>();
    for (auto& item : items) release_tree(item, depth + 1);
    items.clear();
  } else if (v.is_object()) {
    auto& fields = v.get_ref<Json::object_t&>();
    for (auto& field : fields) release_tree(field.second, depth + 1);
    fields.clear();
  }
}

// Calls `visit` with 1 to `n` in the byte order of their decimal digits (1, 10, 100 … 11 … 2 …).
template <typename Visit>
void in_digit_order(size_t n, Visit visit) {
  size_t k = 1;
  for (size_t i = 0; i < n; ++i) {
    visit(k);
    if (k * 10 <= n) {
      k *= 10;
      continue;
    }
    if (k >= n) k /= 10;
    ++k;
    while (k % 10 == 0) k /= 10;
  }
}

template <typename Callbacks>
void release(lua_State* L, Callbacks& callbacks) {
  for (auto& [name, ref] : callbacks) luaL_unref(L, LUA_REGISTRYINDEX, ref);
  callbacks.clear();
}

}  // namespace

Json surface_json(const UiSurface& s) {
  return Json{{"plugin", s.plugin}, {"target", s.target}, {"tree", s.tree}, {"meta", s.meta}};
}

UiRegistry::UiRegistry(std::shared_ptr<Platform> platform) : platform_(std::move(platform)) {}

void UiRegistry::emit(const Json& payload) const {
  if (platform_) platform_->emit(hx::events::kPluginUi.name, payload);
}

bool UiRegistry::set_ui_surface(const std::string& plugin, const std::string& key, Json tree, Json meta,
                                const std::function<bool()>& current) {
  if (current && !current()) return false;
  // The event holds the tree only while it is written, then gives it back for the store.
  Json payload{{"plugin", plugin}, {"target", key}, {"tree", nullptr}, {"meta", nullptr}};
  payload["tree"] = std::move(tree);
  payload["meta"] = std::move(meta);
  emit(payload);
  UiSurface surface{plugin, key, std::move(payload["tree"]), std::move(payload["meta"])};
  std::optional<UiSurface> replaced;  // freed once the lock is let go
  bool kept = false;
  {
    std::lock_guard lock(mu_);
    if (!current || current()) {
      auto [it, added] = surfaces_.try_emplace({plugin, key}, std::move(surface));
      if (!added) {
        replaced = std::move(it->second);
        it->second = std::move(surface);
      }
      kept = true;
    }
  }
  if (replaced) release_tree(replaced->tree);
  if (kept) return true;
  // Let go between the event and the store: the pages drop what they were just sent.
  emit(removal_json(plugin, key));
  return false;
}

std::optional<UiSurface> UiRegistry::get_ui_surface(const std::string& plugin, const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = surfaces_.find({plugin, key});
  if (it == surfaces_.end()) return std::nullopt;
  return it->second;
}

void UiRegistry::remove_ui_surface(const std::string& plugin, const std::string& key,
                                   const std::function<bool()>& current) {
  decltype(surfaces_)::node_type removed;  // freed once the lock is let go
  {
    std::lock_guard lock(mu_);
    if (current && !current()) return;
    removed = surfaces_.extract({plugin, key});
    if (!removed) return;
  }
  // The event first: nothing more between the removal and its event than before.
  emit(removal_json(plugin, key));
  release_tree(removed.mapped().tree);
}

std::vector<UiSurface> UiRegistry::ui_snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<UiSurface> out;
  out.reserve(surfaces_.size());
  for (const auto& [k, s] : surfaces_) out.push_back(s);
  return out;
}

std::vector<std::string> UiRegistry::targets_of(const std::string& plugin) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto it = surfaces_.lower_bound({plugin, std::string()}); it != surfaces_.end() && it->first.first == plugin; ++it)
    out.push_back(it->first.second);
  return out;
}

Outcome<Json, std::string> lua_ui_to_json(lua_State* L, int index, int depth, UiTally& tally, const UiNamer& name) {
  size_t bytes = 0;
  return convert_value(L, index, depth, tally, name, bytes);
}

Outcome<Json, std::string> ui_tree_to_json(lua_State* L, int index, const UiNamer& name) {
  UiTally tally;
  size_t bytes = 0;
  auto tree = convert_value(L, lua_absindex(L, index), 0, tally, name, bytes);
  if (!tree) return tree;
  if (bytes > kUiMaxTreeBytes) return fail(too_big(bytes));
  return tree;
}

Outcome<Unit, std::string> bind_ui_callbacks(lua_State* L, PluginContext& ctx, const std::string& key, int index,
                                             std::optional<Json> meta, std::map<std::string, int> given) {
  index = lua_absindex(L, index);
  // Every name is new ("h1", "h2" …), so they are only listed here and put in order once.
  std::vector<std::pair<std::string, int>> made;
  const UiNamer name = [&](lua_State* S) {
    std::string handle(1, 'h');
    handle += std::to_string(made.size() + 1);
    made.emplace_back(handle, luaL_ref(S, LUA_REGISTRYINDEX));
    return handle;
  };
  auto tree = ui_tree_to_json(L, index, name);
  if (!tree) {
    release(L, made);
    release(L, given);
    return fail(std::move(tree.error()));
  }
  std::map<std::string, int> callbacks = std::move(given);
  if (callbacks.empty()) {
    // made[k - 1] is "h{k}": the names in byte order without comparing them.
    in_digit_order(made.size(), [&](size_t k) {
      auto& [handle, ref] = made[k - 1];
      callbacks.emplace_hint(callbacks.end(), std::move(handle), ref);
    });
  } else {
    for (auto& [handle, ref] : made) {
      if (auto it = callbacks.find(handle); it != callbacks.end()) luaL_unref(L, LUA_REGISTRYINDEX, it->second);
      callbacks[handle] = ref;
    }
  }
  if (auto current = ctx.state.ui_callbacks.find(key); current != ctx.state.ui_callbacks.end()) {
    for (const char* special : {"__closed", "__result"}) {
      auto kept = current->second.find(special);
      if (callbacks.contains(special) || kept == current->second.end()) continue;
      callbacks[special] = kept->second;
      current->second.erase(kept);  // moved, so the replacement below doesn't release it
    }
  }
  replace_ui_callbacks(L, ctx, key, std::move(callbacks));
  if (!ctx.ui) return Unit{};
  Json kept_meta = nullptr;
  if (meta) {
    kept_meta = std::move(*meta);
  } else if (auto stored = ctx.ui->get_ui_surface(ctx.manifest.id, key)) {
    kept_meta = std::move(stored->meta);
  }
  const std::function<bool()> current = [&ctx] { return ui_instance_current(ctx); };
  ctx.ui->set_ui_surface(ctx.manifest.id, key, std::move(*tree), std::move(kept_meta), current);
  return Unit{};
}

bool ui_instance_current(const PluginContext& ctx) {
  return !ctx.shared->let_go.load() && (!ctx.is_current || ctx.is_current());
}

Outcome<Unit, std::string> check_ui_event(std::string_view caller_label, std::string_view plugin,
                                          std::string_view target, std::string_view handler, const Json& value) {
  if (target.size() > kUiEventMaxNameBytes || handler.size() > kUiEventMaxNameBytes)
    return fail(std::string(kBadUiEvent));
  if (value.dump(-1, ' ', false, Json::error_handler_t::replace).size() > kUiEventMaxValueBytes)
    return fail(std::string(kUiValueTooBig));
  if (caller_label.starts_with(kWindowPrefix)) {
    auto own = plugin_window_parts(caller_label);
    if (!own || own->first != plugin) return fail(std::string(kBadUiEvent));
  }
  return Unit{};
}

void deliver_ui_event(const PluginDirectory& plugins, const std::string& plugin, const std::string& key,
                      const std::string& handler, const Json& value) {
  auto sender = plugins.plugin_sender(plugin);
  if (!sender) return;
  (void)sender->send(UiEvent{key, handler, PluginJson(value)});
}

std::optional<std::pair<std::string, std::string>> plugin_window_parts(std::string_view label) {
  if (!label.starts_with(kWindowPrefix)) return std::nullopt;
  const std::string_view rest = label.substr(kWindowPrefix.size());
  const size_t cut = rest.find("__");
  if (cut == std::string_view::npos || cut == 0) return std::nullopt;
  const std::string_view id = rest.substr(0, cut), key = rest.substr(cut + 2);
  if (key.empty()) return std::nullopt;
  const auto id_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  for (char c : id)
    if (!id_char(c)) return std::nullopt;
  for (char c : key)
    if (!id_char(c) && c != '_') return std::nullopt;
  return std::pair{std::string(id), std::string(key)};
}

}  // namespace hx::plugins
