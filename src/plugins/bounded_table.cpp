// table.concat, insert, remove, move and sort for plugin states. The standard versions loop in C
// for as long as a length (or a __len metamethod) says, without the count hook ever firing:
// table.move({}, 1, 2^62, 2) or a sort of millions of values could hold the plugin thread far
// past its budget. These behave the same but ask the watchdog every kBudgetCheckSteps steps, and
// the sort is a merge sort, which stays safe with an inconsistent order function.
#include <lua5.4/lua.hpp>

#include <climits>

#include "plugins/lua_state.hpp"

namespace hx::plugins {

namespace {

enum Need { kRead = 1, kWrite = 2, kLen = 4 };

class Steps {
 public:
  explicit Steps(lua_State* L) : L_(L) {}
  void tick() {
    if (++n_ % kBudgetCheckSteps == 0) check_budget(L_);
  }

 private:
  lua_State* L_;
  unsigned n_ = 0;
};

bool has_field(lua_State* L, const char* key) {
  lua_pushstring(L, key);
  return lua_rawget(L, -2) != LUA_TNIL;
}

// A table, or anything whose metatable offers what the operation needs.
void check_table(lua_State* L, int arg, int need) {
  if (lua_type(L, arg) == LUA_TTABLE) return;
  int n = 1;
  if (lua_getmetatable(L, arg) && (!(need & kRead) || (++n, has_field(L, "__index"))) &&
      (!(need & kWrite) || (++n, has_field(L, "__newindex"))) && (!(need & kLen) || (++n, has_field(L, "__len")))) {
    lua_pop(L, n);
    return;
  }
  luaL_checktype(L, arg, LUA_TTABLE);
}

lua_Integer length_of(lua_State* L, int arg, int need) {
  check_table(L, arg, need | kLen);
  return luaL_len(L, arg);
}

int tinsert(lua_State* L) {
  const lua_Integer n = length_of(L, 1, kRead | kWrite);
  luaL_argcheck(L, n < LUA_MAXINTEGER, 1, "table is too long to insert into");  // a __len may answer anything
  const lua_Integer e = n + 1;  // the first empty slot
  lua_Integer pos;
  switch (lua_gettop(L)) {
    case 2: pos = e; break;
    case 3: {
      pos = luaL_checkinteger(L, 2);
      luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(e), 2, "position out of bounds");
      Steps steps(L);
      for (lua_Integer i = e; i > pos; i--) {
        steps.tick();
        lua_geti(L, 1, i - 1);
        lua_seti(L, 1, i);
      }
      break;
    }
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
  }
  lua_seti(L, 1, pos);
  return 0;
}

int tremove(lua_State* L) {
  const lua_Integer size = length_of(L, 1, kRead | kWrite);
  lua_Integer pos = luaL_optinteger(L, 2, size);
  if (pos != size)
    luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 2, "position out of bounds");
  lua_geti(L, 1, pos);
  Steps steps(L);
  for (; pos < size; pos++) {
    steps.tick();
    lua_geti(L, 1, pos + 1);
    lua_seti(L, 1, pos);
  }
  lua_pushnil(L);
  lua_seti(L, 1, pos);
  return 1;
}

int tmove(lua_State* L) {
  const lua_Integer f = luaL_checkinteger(L, 2);
  const lua_Integer e = luaL_checkinteger(L, 3);
  const lua_Integer t = luaL_checkinteger(L, 4);
  const int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
  check_table(L, 1, kRead);
  check_table(L, tt, kWrite);
  if (e >= f) {
    luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
    const lua_Integer n = e - f + 1;
    luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
    Steps steps(L);
    if (t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ))) {
      for (lua_Integer i = 0; i < n; i++) {
        steps.tick();
        lua_geti(L, 1, f + i);
        lua_seti(L, tt, t + i);
      }
    } else {
      for (lua_Integer i = n - 1; i >= 0; i--) {
        steps.tick();
        lua_geti(L, 1, f + i);
        lua_seti(L, tt, t + i);
      }
    }
  }
  lua_pushvalue(L, tt);
  return 1;
}

void add_field(lua_State* L, luaL_Buffer* b, lua_Integer i) {
  lua_geti(L, 1, i);
  if (!lua_isstring(L, -1))
    luaL_error(L, "invalid value (at index %I) in table for 'concat'", static_cast<LUAI_UACINT>(i));
  luaL_addvalue(b);
}

int tconcat(lua_State* L) {
  lua_Integer last = length_of(L, 1, kRead);
  size_t lsep;
  const char* sep = luaL_optlstring(L, 2, "", &lsep);
  lua_Integer i = luaL_optinteger(L, 3, 1);
  last = luaL_optinteger(L, 4, last);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  Steps steps(L);
  for (; i < last; i++) {
    steps.tick();
    add_field(L, &b, i);
    luaL_addlstring(&b, sep, lsep);
  }
  if (i == last) add_field(L, &b, i);
  luaL_pushresult(&b);
  return 1;
}

// Merge sort over positions into a copy of the values: the copy (a table) and the two position
// arrays (userdata) all live in the state, so their memory counts against its limit.
class Sorter {
 public:
  Sorter(lua_State* L, int values, bool has_comp) : L_(L), values_(values), has_comp_(has_comp), steps_(L) {}

  void sort(lua_Integer* a, lua_Integer* tmp, lua_Integer n) {
    for (lua_Integer width = 1; width < n; width *= 2) {
      for (lua_Integer lo = 0; lo < n; lo += 2 * width) {
        const lua_Integer mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
        lua_Integer i = lo, j = mid, k = lo;
        while (i < mid && j < hi) tmp[k++] = less(a[j], a[i]) ? a[j++] : a[i++];
        while (i < mid) tmp[k++] = a[i++];
        while (j < hi) tmp[k++] = a[j++];
      }
      std::swap(a, tmp);
      swapped_ = !swapped_;
    }
  }
  bool swapped() const { return swapped_; }

 private:
  bool less(lua_Integer x, lua_Integer y) {
    steps_.tick();
    if (has_comp_) {
      lua_pushvalue(L_, 2);
      lua_rawgeti(L_, values_, x);
      lua_rawgeti(L_, values_, y);
      lua_call(L_, 2, 1);
      const bool r = lua_toboolean(L_, -1);
      lua_pop(L_, 1);
      return r;
    }
    lua_rawgeti(L_, values_, x);
    lua_rawgeti(L_, values_, y);
    const bool r = lua_compare(L_, -2, -1, LUA_OPLT);
    lua_pop(L_, 2);
    return r;
  }

  lua_State* L_;
  int values_;
  bool has_comp_;
  Steps steps_;
  bool swapped_ = false;
};

int tsort(lua_State* L) {
  const lua_Integer n = length_of(L, 1, kRead | kWrite);
  if (n <= 1) return 0;
  luaL_argcheck(L, n < INT_MAX, 1, "array too big");
  const bool has_comp = !lua_isnoneornil(L, 2);
  if (has_comp) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  Steps steps(L);
  lua_createtable(L, static_cast<int>(std::min<lua_Integer>(n, 1 << 20)), 0);  // 3: the values
  for (lua_Integer i = 1; i <= n; i++) {
    steps.tick();
    lua_geti(L, 1, i);
    lua_rawseti(L, 3, i);
  }
  auto* a = static_cast<lua_Integer*>(lua_newuserdatauv(L, sizeof(lua_Integer) * static_cast<size_t>(n), 0));
  auto* tmp = static_cast<lua_Integer*>(lua_newuserdatauv(L, sizeof(lua_Integer) * static_cast<size_t>(n), 0));
  for (lua_Integer i = 0; i < n; i++) a[i] = i + 1;
  Sorter sorter(L, 3, has_comp);
  sorter.sort(a, tmp, n);
  const lua_Integer* order = sorter.swapped() ? tmp : a;
  for (lua_Integer i = 0; i < n; i++) {
    steps.tick();
    lua_rawgeti(L, 3, order[i]);
    lua_seti(L, 1, i + 1);
  }
  return 0;
}

}  // namespace

void install_bounded_table_functions(lua_State* L) {
  const luaL_Reg fns[] = {{"concat", tconcat}, {"insert", tinsert}, {"remove", tremove},
                          {"move", tmove},     {"sort", tsort},     {nullptr, nullptr}};
  lua_getglobal(L, LUA_TABLIBNAME);
  luaL_setfuncs(L, fns, 0);
  lua_pop(L, 1);
}

}  // namespace hx::plugins
