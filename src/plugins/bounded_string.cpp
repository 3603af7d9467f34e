// string.find, match, gmatch and gsub with Lua's pattern language, and string.rep, for plugin
// states. The standard library's versions run inside C where the count hook never fires, so a
// backtracking pattern (("a*"):rep(25).."b") or string.rep("", 2^60) could hold the plugin
// thread for ever. These count their steps and ask the watchdog every kBudgetCheckSteps of them.
#include <lua5.4/lua.hpp>

#include <cctype>
#include <cstring>

#include "plugins/lua_state.hpp"

namespace hx::plugins {

namespace {

constexpr int kMaxCaptures = 32;
// Limits how deeply match may call itself, and so the C stack it uses. Each capture bracket,
// optional item or repetition being tried holds one level until the rest of the pattern is
// settled.
constexpr int kMaxMatchDepth = 200;
constexpr char kEsc = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
// Both marks are negative so that they can't be mistaken for a real capture length.
constexpr ptrdiff_t kCapUnfinished = -1;
constexpr ptrdiff_t kCapPosition = -2;

// The state of one search, shared by all the matching functions. src_init stays at the subject's
// true start even when the search begins later, since positions and %f depend on it. Only captures
// below level are valid. It holds plain pointers and numbers because luaL_error leaves these
// functions without returning, so nothing here may rely on later cleanup.
struct MatchState {
  const char* src_init;
  const char* src_end;
  const char* p_end;
  lua_State* L;
  int matchdepth;
  int level;
  unsigned steps;
  struct {
    const char* init;
    ptrdiff_t len;
  } capture[kMaxCaptures];
};

void step(MatchState* ms) {
  if (++ms->steps % kBudgetCheckSteps == 0) check_budget(ms->L);
}

// The ctype functions take only unsigned char values or EOF; a plain char above 127 may be
// negative.
unsigned char uc(char c) { return static_cast<unsigned char>(c); }
// The pattern byte at p, or NUL past its end (Lua strings end in one).
char pat(const MatchState* ms, const char* p) { return p < ms->p_end ? *p : '\0'; }

// Matches the whole rest of the pattern p at s, and answers the end of the match or null. The
// helpers below call it for what follows their own item, which is how backtracking works.
const char* match(MatchState* ms, const char* s, const char* p);

int check_capture(MatchState* ms, int l) {
  // "%1" becomes index 0. "%0" becomes -1 and is refused, as is a capture that is still open, such
  // as "(a%1)".
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished)
    return luaL_error(ms->L, "invalid capture index %%%d in pattern", l + 1);
  return l;
}

int capture_to_close(MatchState* ms) {
  int level = ms->level;
  // Searches from the newest capture down, so brackets nest: in "((a)b)" the first ')' closes
  // capture 1 and the second closes capture 0.
  for (level--; level >= 0; level--)
    if (ms->capture[level].len == kCapUnfinished) return level;
  return luaL_error(ms->L, "invalid pattern capture");
}

// Answers the place just after one single-character item, which is where a repetition sign would
// stand: 1 byte on for "a", 2 for "%d", 5 for "[a-z]".
const char* class_end(MatchState* ms, const char* p) {
  char c = *p++;
  if (c == kEsc) {
    if (p >= ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
    return p + 1;
  }
  if (c == '[') {
    if (pat(ms, p) == '^') p++;
    do {  // look for a ']'; the first one right after '[' belongs to the set
      if (p >= ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
      char cc = *(p++);
      // An escaped byte is skipped together with its '%', so the ']' in "[%]]" doesn't close the
      // set.
      if (cc == kEsc && p < ms->p_end) p++;
    } while (pat(ms, p) != ']');
    return p + 1;
  }
  return p;
}

bool match_class(int c, int cl) {
  bool res;
  switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'g': res = std::isgraph(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    // A byte that is no class letter stands for itself, so "%." matches only a dot.
    default: return cl == c;
  }
  return std::isupper(cl) ? !res : res;
}

// p points at '[', ec at the set's closing ']'.
bool match_bracket_class(int c, const char* p, const char* ec) {
  // The answer to give on a hit; "[^" turns it round, and running through the whole set without a
  // hit gives the opposite.
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      if (match_class(c, uc(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      // A '-' makes a range only with a byte after it inside the set. In "[a-]" that byte would be
      // the closing bracket, so both 'a' and '-' are taken literally.
      p += 2;
      if (uc(*(p - 2)) <= c && c <= uc(*p)) return sig;
    } else if (uc(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

bool single_match(MatchState* ms, const char* s, const char* p, const char* ep) {
  // Nothing matches at the subject's end, not even '.', and this is what stops the repetition
  // loops there.
  if (s >= ms->src_end) return false;
  const int c = uc(*s);
  switch (*p) {
    case '.': return true;
    case kEsc: return match_class(c, uc(*(p + 1)));
    case '[': return match_bracket_class(c, p, ep - 1);
    default: return uc(*p) == c;
  }
}

const char* match_balance(MatchState* ms, const char* s, const char* p) {
  if (p + 1 >= ms->p_end) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
  if (s >= ms->src_end || *s != *p) return nullptr;
  const char b = *p, e = *(p + 1);
  int cont = 1;
  while (++s < ms->src_end) {
    step(ms);
    // The closing byte is tested before the opening one, so equal delimiters work: "%b||" ends at
    // the second bar. For "%b()" on "(a(b)c)d", cont goes 1, 2, 1, 0 and the match ends before
    // 'd'.
    if (*s == e) {
      if (--cont == 0) return s + 1;
    } else if (*s == b) {
      cont++;
    }
  }
  return nullptr;
}

const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (single_match(ms, s + i, p, ep)) {
    step(ms);
    i++;
  }
  // For "a*ab" on "aaab", i starts at 3 and the rest "ab" fails at 'b'; with i at 2 it fits. For
  // '+' the caller has already taken one character, so 0 is a valid count there too.
  while (i >= 0) {  // try the longest first, then shorter ones
    if (const char* res = match(ms, s + i, ep + 1)) return res;
    i--;
  }
  return nullptr;
}

const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    // The rest of the pattern is tried before another character is taken, which gives the shortest
    // match. The loop needs no step of its own because match counts one on every call.
    if (const char* res = match(ms, s, ep + 1)) return res;
    if (!single_match(ms, s, p, ep)) return nullptr;
    s++;
  }
}

const char* start_capture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
  const int level = ms->level;
  if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* res = match(ms, s, p);
  // The rest of the pattern has already been tried inside this call, so a failure means that the
  // capture must be taken back before the caller tries another way.
  if (!res) ms->level--;
  return res;
}

const char* end_capture(MatchState* ms, const char* s, const char* p) {
  const int l = capture_to_close(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = match(ms, s, p);
  // Opens the capture again so that a shorter try can close it. With "(a*)a" on "aa", length 2 is
  // closed first and fails, then length 1 succeeds.
  if (!res) ms->capture[l].len = kCapUnfinished;
  return res;
}

const char* match_capture(MatchState* ms, const char* s, int l) {
  l = check_capture(ms, l);
  // A position capture's -2 becomes a huge size here, larger than any remaining text, so a back
  // reference to one never matches.
  const size_t len = static_cast<size_t>(ms->capture[l].len);
  if (static_cast<size_t>(ms->src_end - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) return s + len;
  return nullptr;
}

const char* match(MatchState* ms, const char* s, const char* p) {
  // Only nested calls use up depth. Plain items set `again` and go round the loop, so a long
  // literal pattern stays at one level; cases that call match for the rest leave `again` false
  // because s is then the final result.
  if (ms->matchdepth-- == 0) luaL_error(ms->L, "pattern too complex");
  for (;;) {
    step(ms);
    if (p == ms->p_end) break;
    bool again = false;
    switch (*p) {
      case '(':
        s = pat(ms, p + 1) == ')' ? start_capture(ms, s, p + 2, kCapPosition) : start_capture(ms, s, p + 1, kCapUnfinished);
        break;
      case ')': s = end_capture(ms, s, p + 1); break;
      case '$':
        // '$' is an anchor only as the pattern's last byte; in "a$b" it is an ordinary character.
        if (p + 1 == ms->p_end) {
          s = s == ms->src_end ? s : nullptr;
          break;
        }
        goto single;
      case kEsc:
        switch (pat(ms, p + 1)) {
          case 'b':
            s = match_balance(ms, s, p + 2);
            if (s) {
              // Skips '%', 'b' and the two delimiters.
              p += 4;
              again = true;
            }
            break;
          case 'f': {
            p += 2;
            if (pat(ms, p) != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
            const char* ep = class_end(ms, p);
            // Looks at the byte before s even when the search started at s: "%f[%a]" on "xab" from
            // position 2 fails there because 'x' is a letter too. Both ends of the subject count
            // as NUL.
            const char previous = s == ms->src_init ? '\0' : *(s - 1);
            const char current = s < ms->src_end ? *s : '\0';
            if (!match_bracket_class(uc(previous), p, ep - 1) && match_bracket_class(uc(current), p, ep - 1)) {
              p = ep;
              again = true;
            } else {
              s = nullptr;
            }
            break;
          }
          case '0': case '1': case '2': case '3': case '4':
          case '5': case '6': case '7': case '8': case '9':
            s = match_capture(ms, s, uc(*(p + 1)));
            if (s) {
              p += 2;
              again = true;
            }
            break;
          default: goto single;
        }
        break;
      default:
      single: {
        const char* ep = class_end(ms, p);
        const char q = pat(ms, ep);
        if (!single_match(ms, s, p, ep)) {
          // No character fits here, but these three signs allow zero of them, so the pattern moves
          // on while s stays.
          if (q == '*' || q == '?' || q == '-') {  // these accept no match at all
            p = ep + 1;
            again = true;
          } else {
            s = nullptr;
          }
        } else {
          switch (q) {
            case '?':
              // Tries with the character first and, if the rest then fails, without it.
              if (const char* res = match(ms, s + 1, ep + 1)) {
                s = res;
              } else {
                p = ep + 1;
                again = true;
              }
              break;
            case '+': s = max_expand(ms, s + 1, p, ep); break;
            case '*': s = max_expand(ms, s, p, ep); break;
            case '-': s = min_expand(ms, s, p, ep); break;
            default:
              s++;
              p = ep;
              again = true;
          }
        }
      }
    }
    if (!again) break;
  }
  // Gives back the level taken on entry, on success and failure alike, so that siblings tried
  // later have the full depth left.
  ms->matchdepth++;
  return s;
}

// Pushes capture i (or the whole match when there are none); answers its length, or
// kCapPosition when a position was pushed.
size_t get_onecapture(MatchState* ms, int i, const char* s, const char* e, const char** cap) {
  if (i >= ms->level) {
    // Without captures, index 0 means the whole match, so "%1" in a replacement works for a
    // pattern that has no brackets.
    if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
    *cap = s;
    return static_cast<size_t>(e - s);
  }
  const ptrdiff_t capl = ms->capture[i].len;
  *cap = ms->capture[i].init;
  // A pattern such as "(a" can match to its end with the capture still open; the mistake is
  // noticed only here.
  if (capl == kCapUnfinished) luaL_error(ms->L, "unfinished capture");
  if (capl == kCapPosition) lua_pushinteger(ms->L, (ms->capture[i].init - ms->src_init) + 1);
  // The -2 of a position passes through size_t, and callers cast it back to ptrdiff_t before they
  // compare.
  return static_cast<size_t>(capl);
}

void push_onecapture(MatchState* ms, int i, const char* s, const char* e) {
  const char* cap;
  const ptrdiff_t l = static_cast<ptrdiff_t>(get_onecapture(ms, i, s, e, &cap));
  if (l != kCapPosition) lua_pushlstring(ms->L, cap, static_cast<size_t>(l));
}

int push_captures(MatchState* ms, const char* s, const char* e) {
  // find passes null for s, so without captures it adds nothing to its two positions, while match
  // gets the whole match.
  const int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, nlevels, "too many captures");
  for (int i = 0; i < nlevels; i++) push_onecapture(ms, i, s, e);
  return nlevels;
}

bool no_specials(const char* p, size_t l) {
  size_t upto = 0;
  do {
    // strpbrk stops at a NUL, so each piece between NULs is searched in turn; otherwise the '%' in
    // "a\0%d" would be missed.
    if (std::strpbrk(p + upto, kSpecials)) return false;
    upto += std::strlen(p + upto) + 1;  // a pattern may hold NULs
  } while (upto <= l);
  return true;
}

// Leaves level unset, so reprepstate must run before every call of match.
void prepare(MatchState* ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp) {
  ms->L = L;
  ms->matchdepth = kMaxMatchDepth;
  ms->src_init = s;
  ms->src_end = s + ls;
  ms->p_end = p + lp;
  ms->steps = 0;
}

void reprepstate(MatchState* ms) {
  // Resets one attempt only. The step count carries on, so many short attempts still reach a
  // budget check.
  ms->level = 0;
  ms->matchdepth = kMaxMatchDepth;
}

size_t posrelat_start(lua_Integer pos, size_t len) {
  if (pos > 0) return static_cast<size_t>(pos);
  if (pos == 0) return 1;
  if (pos < -static_cast<lua_Integer>(len)) return 1;
  // The unsigned sum wraps round to the right place: length 5 and position -2 give 4.
  return len + static_cast<size_t>(pos) + 1;
}

int str_find_aux(lua_State* L, bool find) {
  size_t ls, lp;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const size_t init = posrelat_start(luaL_optinteger(L, 3, 1), ls) - 1;
  // A start just after the last byte is allowed, since an empty match fits there; for length 5,
  // position 6 is searched and 7 fails.
  if (init > ls) {
    luaL_pushfail(L);
    return 1;
  }
  if (find && (lua_toboolean(L, 4) || no_specials(p, lp))) {
    // memmem is linear in the worst case, unlike a naive search.
    const void* found = lp == 0 ? s + init : ::memmem(s + init, ls - init, p, lp);
    if (found) {
      const auto at = static_cast<const char*>(found) - s;
      lua_pushinteger(L, at + 1);
      // The end is inclusive and counts from 1, so an empty pattern found at position 2 gives 2
      // and 1.
      lua_pushinteger(L, static_cast<lua_Integer>(at + lp));
      return 2;
    }
  } else {
    MatchState ms;
    const char* s1 = s + init;
    const bool anchor = lp > 0 && *p == '^';
    if (anchor) {
      p++;
      lp--;
    }
    prepare(&ms, L, s, ls, p, lp);
    // The loop also tries the place after the last byte, where "$" or an empty pattern can still
    // match. An anchored pattern gets one try.
    do {
      reprepstate(&ms);
      step(&ms);
      if (const char* e = match(&ms, s1, p)) {
        if (find) {
          lua_pushinteger(L, (s1 - s) + 1);
          lua_pushinteger(L, e - s);
          return push_captures(&ms, nullptr, nullptr) + 2;
        }
        return push_captures(&ms, s1, e);
      }
    } while (s1++ < ms.src_end && !anchor);
  }
  luaL_pushfail(L);
  return 1;
}

int str_find(lua_State* L) { return str_find_aux(L, true); }
int str_match(lua_State* L) { return str_find_aux(L, false); }

// The iterator's position; the subject and pattern stay as its upvalues.
struct GMatchPosition {
  size_t src;
  ptrdiff_t lastmatch;  // -1 when there was none
};

int gmatch_aux(lua_State* L) {
  size_t ls, lp;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
  const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
  auto* pos = static_cast<GMatchPosition*>(lua_touserdata(L, lua_upvalueindex(3)));
  MatchState ms;
  prepare(&ms, L, s, ls, p, lp);
  for (const char* src = s + pos->src; src <= ms.src_end; src++) {
    reprepstate(&ms);
    step(&ms);
    const char* e = match(&ms, src, p);
    // An empty match right where the last one ended is refused. "%a*" on "ab" gives "ab" once,
    // then the empty match at 2 is skipped and the loop ends.
    if (e && (pos->lastmatch < 0 || e != s + pos->lastmatch)) {
      pos->src = static_cast<size_t>(e - s);
      pos->lastmatch = e - s;
      return push_captures(&ms, src, e);
    }
  }
  return 0;
}

int gmatch(lua_State* L) {
  size_t ls;
  // A number is turned into a string in its own stack slot, so the closure's upvalues are real
  // strings by the time gmatch_aux reads them.
  luaL_checklstring(L, 1, &ls);
  luaL_checkstring(L, 2);
  size_t init = posrelat_start(luaL_optinteger(L, 3, 1), ls) - 1;
  if (init > ls) init = ls + 1;  // start after the end: no match
  // Drops the start argument so that exactly subject, pattern and position lie on the stack for
  // the closure to take.
  lua_settop(L, 2);
  auto* pos = static_cast<GMatchPosition*>(lua_newuserdatauv(L, sizeof(GMatchPosition), 0));
  pos->src = init;
  pos->lastmatch = -1;
  lua_pushcclosure(L, gmatch_aux, 3);
  return 1;
}

void add_s(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  size_t l;
  lua_State* L = ms->L;
  const char* news = lua_tolstring(L, 3, &l);
  const char* end = news + l;
  const char* p;
  while ((p = static_cast<const char*>(std::memchr(news, kEsc, static_cast<size_t>(end - news))))) {
    luaL_addlstring(b, news, static_cast<size_t>(p - news));
    p++;
    if (p < end && *p == kEsc) {
      luaL_addchar(b, *p);
    } else if (p < end && *p == '0') {
      luaL_addlstring(b, s, static_cast<size_t>(e - s));
    } else if (p < end && std::isdigit(uc(*p))) {
      const char* cap;
      const ptrdiff_t resl = static_cast<ptrdiff_t>(get_onecapture(ms, *p - '1', s, e, &cap));
      // get_onecapture has pushed the position as a number, and luaL_addvalue takes it off the
      // stack again.
      if (resl == kCapPosition)
        luaL_addvalue(b);
      else
        luaL_addlstring(b, cap, static_cast<size_t>(resl));
    } else {
      // A '%' at the very end of the replacement comes here too, since every branch above needs a
      // byte after it.
      luaL_error(L, "invalid use of '%c' in replacement string", kEsc);
    }
    news = p + 1;
  }
  luaL_addlstring(b, news, static_cast<size_t>(end - news));
}

// Answers whether the match was replaced by something new.
bool add_value(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, int tr) {
  lua_State* L = ms->L;
  switch (tr) {
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int n = push_captures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      // Only the first capture, or the whole match without captures, serves as the key.
      push_onecapture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
    default:
      add_s(ms, b, s, e);
      return true;
  }
  if (!lua_toboolean(L, -1)) {  // nil or false keeps the original text
    lua_pop(L, 1);
    luaL_addlstring(b, s, static_cast<size_t>(e - s));
    return false;
  }
  if (!lua_isstring(L, -1)) return luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  luaL_addvalue(b);
  return true;
}

int str_gsub(lua_State* L) {
  size_t srcl, lp;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checklstring(L, 2, &lp);
  const char* lastmatch = nullptr;
  const int tr = lua_type(L, 3);
  // One more than the length, because an empty pattern also matches after the last byte: "abc" has
  // 4 such places.
  const lua_Integer max_s = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
  const bool anchor = lp > 0 && *p == '^';
  lua_Integer n = 0;
  bool changed = false;
  luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                   "string/function/table");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  if (anchor) {
    p++;
    lp--;
  }
  MatchState ms;
  prepare(&ms, L, src, srcl, p, lp);
  while (n < max_s) {
    reprepstate(&ms);
    step(&ms);
    const char* e = match(&ms, src, p);
    // As in gmatch, an empty match at the last match's end doesn't count: "%w*" on "abc" replaces
    // once, not twice.
    if (e && e != lastmatch) {
      n++;
      changed = add_value(&ms, &b, src, e, tr) || changed;
      src = lastmatch = e;
    } else if (src < ms.src_end) {
      // No match starts here, so this byte is kept and the search moves on by one.
      luaL_addchar(&b, *src++);
    } else {
      break;
    }
    if (anchor) break;
  }
  if (!changed) {
    // With nothing replaced the original string itself is returned and the buffer is left unused.
    lua_pushvalue(L, 1);
  } else {
    luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
    luaL_pushresult(&b);
  }
  lua_pushinteger(L, n);
  return 2;
}

// Builds the text by doubling what is already written, so even a one-byte unit costs a few
// dozen copies; the size is limited by the state's memory like any other string.
int str_rep(lua_State* L) {
  size_t l, lsep;
  const char* s = luaL_checklstring(L, 1, &l);
  const lua_Integer n = luaL_checkinteger(L, 2);
  const char* sep = luaL_optlstring(L, 3, "", &lsep);
  if (n <= 0 || (l == 0 && lsep == 0) ) {
    lua_pushliteral(L, "");
    return 1;
  }
  const size_t unit = l + lsep;
  // The first test catches a wrapped sum and the second keeps n * unit from overflowing in the
  // next line.
  if (unit < l || unit > (SIZE_MAX / 2) / static_cast<size_t>(n)) return luaL_error(L, "resulting string too large");
  const size_t total = static_cast<size_t>(n) * unit - lsep;
  if (total > kLuaMemoryLimit) return luaL_error(L, "not enough memory");
  luaL_Buffer b;
  char* out = luaL_buffinitsize(L, &b, total);
  // For "ab" three times with ",", unit is 3 and total 8: "ab," is written first, then chunks of 3
  // and 2 follow. With n at 1, total is just the text, so no separator is copied.
  size_t filled = std::min(unit, total);
  std::memcpy(out, s, std::min(l, total));
  if (filled > l) std::memcpy(out + l, sep, filled - l);
  while (filled < total) {
    // A chunk never exceeds what is already written, so source and target don't overlap.
    const size_t chunk = std::min(filled, total - filled);
    std::memcpy(out + filled, out, chunk);
    filled += chunk;
  }
  luaL_pushresultsize(&b, total);
  return 1;
}

}  // namespace

void install_bounded_string_functions(lua_State* L) {
  const luaL_Reg fns[] = {{"find", str_find}, {"match", str_match}, {"gmatch", gmatch},
                          {"gsub", str_gsub}, {"rep", str_rep},     {nullptr, nullptr}};
  // The string library must be open already. Replacing entries in its own table also covers calls
  // such as s:find(), which look the method up there.
  lua_getglobal(L, LUA_STRLIBNAME);
  luaL_setfuncs(L, fns, 0);
  lua_pop(L, 1);
}

}  // namespace hx::plugins
