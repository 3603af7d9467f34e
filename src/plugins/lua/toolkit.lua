-- Runs in every plugin state after the prelude, before the plugin's own files: helpers written in
-- Lua over the native API. Each one uses only what the plugin may: a feature that needs a
-- permission asks plugin.has and leaves out what isn't granted. All state lives in locals of this
-- chunk, one copy per plugin state. Errors name the plugin's calling line (level 2; 3 for the
-- shared checks, which run one call further down).
local type, tostring, tonumber, pairs, ipairs, next = type, tostring, tonumber, pairs, ipairs, next
local error, pcall, print, rawlen = error, pcall, print, rawlen
local floor, ceil, max, min, huge = math.floor, math.ceil, math.max, math.min, math.huge
local insert, remove, sort, concat = table.insert, table.remove, table.sort, table.concat
local lower, sub, find, format = string.lower, string.sub, string.find, string.format

local function now() return time.now() end

-- A number that is neither NaN nor infinite, else nil: such counts and timeouts count as absent.
local function finite(v)
  v = tonumber(v)
  if v == nil or v ~= v or v == huge or v == -huge then return nil end
  return v
end

-- ---- shared helpers --------------------------------------------------------------------------

local function has(p) return plugin.has(p) end

-- A name that can go into an overlay value {{plugin.<id>.<name>}}.
local function check_name(kind, name, most)
  most = most or 32
  if type(name) ~= "string" or #name > most or not find(name, "^[A-Za-z][A-Za-z0-9_]*$") then
    error(kind .. ": the name is a letter, then up to " .. (most - 1) .. " letters, digits or _ (like \"deaths\")", 3)
  end
  return name
end

-- The Dashboard section id of a named feature (a counter named Deaths_2 gets counter-deaths_2).
local function section_id(prefix, name)
  return sub(prefix .. "-" .. lower(name), 1, 30)
end

-- A viewer as a key and a display name: a chat author by its id (else its name), anything else
-- by its text without one leading "@".
local function viewer(u)
  if type(u) == "table" then
    local id = u.id
    if id == nil or id == "" then id = u.name end
    local name = u.name
    if name == nil then name = tostring(id) end
    return lower(tostring(id)), name
  end
  local text = tostring(u)
  return lower((text:gsub("^@", "", 1))), text
end

-- ---- rate limits -----------------------------------------------------------------------------

-- Bucket key -> times of the counted uses inside its window, oldest first. At most this many
-- keys: a new key beyond them empties every bucket first.
local kMaxBuckets = 5000
local buckets, bucket_count = {}, 0

rate = {}

function rate.limit(key, n, secs)
  key = tostring(key)
  n = finite(n) or 1
  if n < 1 then n = 1 end
  local window = (finite(secs) or 60) * 1000
  local list = buckets[key]
  if list == nil then
    if bucket_count >= kMaxBuckets then buckets, bucket_count = {}, 0 end
    list = {}
    buckets[key] = list
    bucket_count = bucket_count + 1
  end
  local t = now()
  while list[1] ~= nil and t - list[1] >= window do remove(list, 1) end
  if #list >= n then
    return false, max(1, ceil((window - (t - list[1])) / 1000))
  end
  list[#list + 1] = t
  return true
end

function rate.reset(key)
  if key == nil then
    buckets, bucket_count = {}, 0
    return
  end
  key = tostring(key)
  if buckets[key] ~= nil then
    buckets[key] = nil
    bucket_count = bucket_count - 1
  end
end

-- ---- chat commands ---------------------------------------------------------------------------

local kMaxCommandUsers = 5000
local command_specs = {}  -- name -> spec; a spec is reached under its name and its aliases
local command_handler = nil

-- "!Dice" -> "dice"; nil for anything that isn't a command's name.
local function command_name(name)
  if type(name) ~= "string" then return nil end
  name = lower((name:gsub("^!", "", 1)))
  if #name < 1 or #name > 30 or not find(name, "^[a-z0-9_%-]+$") then return nil end
  return name
end

local who_may = {
  everyone = function() return true end,
  members = function(a) return a.is_member or a.is_mod end,
  mods = function(a) return a.is_mod end,
  owner = function() return false end,
}

local function reply_to(author)
  local name = tostring(author.name)
  return function(text)
    text = tostring(text)
    if type(youtube) == "table" and type(youtube.send_chat) == "function" and has("youtube.chat") then
      return youtube.send_chat(text)
    elseif has("ui.notify") then
      ui.notify({ title = "Reply to " .. name, message = text })
    else
      print("reply to " .. name .. ": " .. text)
    end
  end
end

-- Seconds left (rounded up) while `since` lies less than `secs` seconds before `t`, else nil.
local function cooling(secs, since, t)
  if secs <= 0 or since == nil then return nil end
  local left = secs * 1000 - (t - since)
  if left <= 0 then return nil end
  return ceil(left / 1000)
end

local function run_command(chat)
  local word, rest = tostring(chat.text or ""):match("^!(%S+)(.*)$")
  if word == nil then return end
  local spec = command_specs[lower(word)]
  if spec == nil then return end
  local author = chat.author or {}
  if not author.is_owner and not who_may[spec.who](author) then return end
  local key = author.id
  if key == nil or key == "" then key = author.name end
  rest = rest:match("^%s*(.-)%s*$")
  local args = {}
  for w in rest:gmatch("%S+") do args[#args + 1] = w end
  local ctx = { name = spec.name, args = args, rest = rest, chat = chat, user = author, reply = reply_to(author) }
  local t = now()
  local left = cooling(spec.cooldown, spec.last, t) or cooling(spec.per_user, spec.users[key], t)
  if left then
    if spec.on_cooldown then spec.on_cooldown(ctx, left) end
    return
  end
  if spec.fn(ctx) == false then return end
  spec.last, spec.used = t, spec.used + 1
  if spec.users[key] == nil then
    if spec.user_count > kMaxCommandUsers then spec.users, spec.user_count = {}, 0 end
    spec.user_count = spec.user_count + 1
  end
  spec.users[key] = t
end

local function drop_command(spec)
  for n, s in pairs(command_specs) do
    if s == spec then command_specs[n] = nil end
  end
end

commands = {}

function commands.add(name, options, fn)
  if fn == nil and type(options) == "function" then options, fn = nil, options end
  local key = command_name(name)
  if key == nil then
    error("commands.add: a command's name is 1-30 letters, digits, _ or - (like \"dice\" for !dice)", 2)
  end
  if type(fn) ~= "function" then error("commands.add: the last argument is the function that runs the command", 2) end
  if type(options) ~= "table" then options = {} end
  local who = options.who
  if who == nil then who = "everyone" end
  if who_may[who] == nil then error("commands.add: who is \"everyone\", \"members\", \"mods\" or \"owner\"", 2) end
  local spec = {
    name = key, fn = fn, who = who, cooldown = finite(options.cooldown) or 0, per_user = finite(options.per_user) or 0,
    last = 0, users = {}, user_count = 0, used = 0, description = options.description, aliases = {},
  }
  if type(options.on_cooldown) == "function" then spec.on_cooldown = options.on_cooldown end
  -- The handler first: a plugin without "chat.read" gets the native error and nothing is kept.
  if command_handler == nil then command_handler = chats.on(Event.NewChat, run_command) end
  if command_specs[key] then drop_command(command_specs[key]) end
  command_specs[key] = spec
  if type(options.aliases) == "table" then
    for _, a in ipairs(options.aliases) do
      local alias = command_name(a)
      if alias and alias ~= key then
        command_specs[alias] = spec
        spec.aliases[#spec.aliases + 1] = alias
      end
    end
  end
  return key
end

function commands.remove(name)
  local spec = command_specs[command_name(name) or ""]
  if spec == nil then return false end
  drop_command(spec)
  if next(command_specs) == nil and command_handler ~= nil then
    chats.off(command_handler)
    command_handler = nil
  end
  return true
end

function commands.list()
  local seen, out = {}, {}
  for _, spec in pairs(command_specs) do
    if not seen[spec] then
      seen[spec] = true
      local aliases = {}
      for i, a in ipairs(spec.aliases) do aliases[i] = a end
      out[#out + 1] = { name = spec.name, who = spec.who, cooldown = spec.cooldown, per_user = spec.per_user,
                        aliases = aliases, description = spec.description, used = spec.used }
    end
  end
  sort(out, function(a, b) return a.name < b.name end)
  return out
end

-- ---- chat helpers ----------------------------------------------------------------------------

local waiters = {}  -- {from, match, stream, cb, timer}, in the order added
local waiter_handler = nil

local function drop_waiter(w)
  for i, x in ipairs(waiters) do
    if x == w then
      remove(waiters, i)
      break
    end
  end
  w.done = true
  if waiters[1] == nil and waiter_handler ~= nil then
    chats.off(waiter_handler)
    waiter_handler = nil
  end
end

local function lowered_name(name) return lower((tostring(name):gsub("^@", "", 1))) end

-- Whether the line fits the waiter. A match that raises (a malformed pattern such as "[" among
-- them) is no match; it is logged once for that waiter.
local function fits(w, chat)
  if w.stream ~= nil and w.stream ~= chat.stream then return false end
  if w.from ~= nil then
    local a = chat.author or {}
    if (a.name == nil or lowered_name(a.name) ~= w.from) and (a.id == nil or lower(tostring(a.id)) ~= w.from) then
      return false
    end
  end
  if w.match == nil then return true end
  local ok, found
  if type(w.match) == "function" then
    ok, found = pcall(w.match, chat)
  else
    ok, found = pcall(find, lower(tostring(chat.text or "")), lower(tostring(w.match)))
  end
  if ok then return found ~= nil and found ~= false end
  if not w.warned then
    w.warned = true
    log.error("chats.wait_for: its match failed: " .. tostring(found))
  end
  return false
end

local function answer_waiters(chat)
  local copy = {}
  for i, w in ipairs(waiters) do copy[i] = w end
  for _, w in ipairs(copy) do
    -- A match function may cancel its own waiter (or another) before it answers.
    if not w.done and fits(w, chat) and not w.done then
      drop_waiter(w)
      timer.cancel(w.timer)
      local ok, err = pcall(w.cb, chat)
      if not ok then log.error("chats.wait_for: its function failed: " .. tostring(err)) end
    end
  end
end

function chats.wait_for(spec, cb)
  if type(cb) ~= "function" then
    error("chats.wait_for(spec, function(chat) … end): the last argument is the function that gets the answer", 2)
  end
  if type(spec) ~= "table" then spec = {} end
  local w = { match = spec.match, stream = spec.stream, cb = cb }
  if spec.from ~= nil then w.from = lowered_name(spec.from) end
  local secs = min(max(finite(spec.timeout) or 30, 1), 3600)
  if waiter_handler == nil then waiter_handler = chats.on(Event.NewChat, answer_waiters) end
  local armed, id = pcall(timer.after, secs * 1000, function()
    if w.done then return end
    drop_waiter(w)
    cb(nil)
  end)
  if not armed then
    drop_waiter(w)  -- takes the handler away again when no other waiter needs it
    error(id, 0)
  end
  w.timer = id
  waiters[#waiters + 1] = w
  return {
    cancel = function()
      if w.done then return end
      drop_waiter(w)
      timer.cancel(w.timer)
    end,
  }
end

function chats.rate(minutes)
  minutes = max(finite(minutes) or 1, 0.1)
  return chats.count({ since = minutes * 60 }) / minutes
end

function chats.from(user, n)
  return chats.get({ author = tostring(user), limit = finite(n) or 20 })
end

-- ---- readable dumps and console tables -------------------------------------------------------

local kInspectDepth, kInspectLines = 6, 200

local function is_lua_name(k) return find(k, "^[A-Za-z_][A-Za-z0-9_]*$") ~= nil end

local function key_before(a, b)
  local ta, tb = type(a), type(b)
  if ta == tb and (ta == "number" or ta == "string") then return a < b end
  return ta < tb
end

local function dump(v, depth, seen, indent)
  if type(v) == "string" then return format("%q", v) end
  if type(v) ~= "table" then return tostring(v) end
  if seen[v] then return "<loop>" end
  if depth >= kInspectDepth then return "{…}" end
  if next(v) == nil then return "{}" end
  local keys = {}
  for k in next, v do keys[#keys + 1] = k end
  sort(keys, key_before)
  local n, inner, lines = rawlen(v), indent .. "  ", {}
  seen[v] = true
  for _, k in ipairs(keys) do
    if #lines == kInspectLines then
      lines[#lines + 1] = inner .. "…"
      break
    end
    local key
    if math.type(k) == "integer" and k >= 1 and k <= n then
      key = ""
    elseif type(k) == "string" and is_lua_name(k) then
      key = k .. " = "
    else
      key = "[" .. dump(k, depth + 1, seen, inner) .. "] = "
    end
    lines[#lines + 1] = inner .. key .. dump(v[k], depth + 1, seen, inner)
  end
  seen[v] = nil
  return "{\n" .. concat(lines, ",\n") .. "\n" .. indent .. "}"
end

function util.inspect(value) return dump(value, 0, {}, "") end

function log.inspect(value)
  local text = util.inspect(value)
  log.info(text)
  return text
end

-- Every key of every row, sorted by its text.
local function all_keys(rows)
  local seen, keys = {}, {}
  for _, row in ipairs(rows) do
    if type(row) == "table" then
      for k in pairs(row) do
        if not seen[k] then
          seen[k] = true
          keys[#keys + 1] = k
        end
      end
    end
  end
  sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  return keys
end

local kTableRows, kTableCell = 100, 40

function log.table(rows, columns)
  if type(rows) ~= "table" then rows = {} end
  columns = columns or all_keys(rows)
  local shown = min(#rows, kTableRows)
  local widths, cells = {}, {}
  for c, col in ipairs(columns) do widths[c] = #tostring(col) end
  for r = 1, shown do
    local row, line = rows[r], {}
    if type(row) ~= "table" then row = {} end
    for c, col in ipairs(columns) do
      local v = row[col]
      local cell = v == nil and "" or tostring(v)
      if #cell > kTableCell then cell = sub(cell, 1, kTableCell - 1) .. "…" end
      line[c] = cell
      widths[c] = max(widths[c], #cell)
    end
    cells[r] = line
  end
  local function joined(line)
    local out = {}
    for c = 1, #columns do out[c] = line[c] .. string.rep(" ", widths[c] - #line[c]) end
    return concat(out, "  ")
  end
  local header, rule = {}, {}
  for c, col in ipairs(columns) do
    header[c] = tostring(col)
    rule[c] = string.rep("-", widths[c])
  end
  local lines = { joined(header), joined(rule) }
  for r = 1, shown do lines[#lines + 1] = joined(cells[r]) end
  if #rows > shown then lines[#lines + 1] = "… " .. (#rows - shown) .. " more rows" end
  local text = concat(lines, "\n")
  log.info(text)
  return text
end

-- ---- CSV -------------------------------------------------------------------------------------

csv = {}

local function csv_cell(v)
  if v == nil then return "" end
  v = tostring(v)
  if find(v, "[,\"\r\n]") then return "\"" .. v:gsub("\"", "\"\"") .. "\"" end
  return v
end

function csv.encode(rows, columns)
  if type(rows) ~= "table" then rows = {} end
  if columns == nil and type(rows[1]) == "table" and rawlen(rows[1]) == 0 then
    columns = all_keys(rows)
  end
  local lines = {}
  if columns ~= nil then
    local head = {}
    for c, col in ipairs(columns) do head[c] = csv_cell(col) end
    lines[1] = concat(head, ",")
  end
  for _, row in ipairs(rows) do
    local line = {}
    if type(row) ~= "table" then row = {} end
    if columns ~= nil then
      for c, col in ipairs(columns) do line[c] = csv_cell(row[col]) end
    else
      for i = 1, rawlen(row) do line[i] = csv_cell(row[i]) end
    end
    lines[#lines + 1] = concat(line, ",")
  end
  return concat(lines, "\r\n")
end

function csv.decode(text, options)
  text = text == nil and "" or tostring(text)
  local rows, row, field = {}, nil, {}
  local quoted, i, len = false, 1, #text
  local function end_field()
    row = row or {}
    row[#row + 1] = concat(field)
    field = {}
  end
  local function end_row()
    end_field()
    rows[#rows + 1] = row
    row = nil
  end
  local started = false
  while i <= len do
    local c = sub(text, i, i)
    if quoted then
      -- Everything up to the next double quote is the field's.
      local q = find(text, "\"", i, true)
      if q == nil then
        field[#field + 1] = sub(text, i)
        i = len + 1
      else
        field[#field + 1] = sub(text, i, q - 1)
        if sub(text, q + 1, q + 1) == "\"" then
          field[#field + 1] = "\""
          i = q + 2
        else
          quoted = false
          i = q + 1
        end
      end
    elseif c == "\"" then
      quoted, started, i = true, true, i + 1
    elseif c == "," then
      end_field()
      started, i = true, i + 1
    elseif c == "\n" or c == "\r" then
      end_row()
      started = false
      if c == "\r" and sub(text, i + 1, i + 1) == "\n" then i = i + 2 else i = i + 1 end
    else
      local to = find(text, "[\",\r\n]", i) or len + 1
      field[#field + 1] = sub(text, i, to - 1)
      started, i = true, to
    end
  end
  if started then end_row() end
  if (type(options) == "table" and options.header == false) or rows[1] == nil then return rows end
  local names, out = rows[1], {}
  for r = 2, #rows do
    local record = {}
    for c, name in ipairs(names) do record[name] = rows[r][c] end
    out[#out + 1] = record
  end
  return out
end

-- ---- stored tables ---------------------------------------------------------------------------

-- A row id as the text it is stored under: 2, 2.0 and "2" are one row.
local function row_key(id)
  if math.type(id) == "float" and math.tointeger(id) then id = math.tointeger(id) end
  return tostring(id)
end

local compare = {
  eq = function(v, x) return v == x end,
  ne = function(v, x) return v ~= x end,
  gt = function(v, x) return type(v) == "number" and type(x) == "number" and v > x end,
  gte = function(v, x) return type(v) == "number" and type(x) == "number" and v >= x end,
  lt = function(v, x) return type(v) == "number" and type(x) == "number" and v < x end,
  lte = function(v, x) return type(v) == "number" and type(x) == "number" and v <= x end,
  contains = function(v, x)
    return type(v) == "string" and find(lower(v), lower(tostring(x)), 1, true) ~= nil
  end,
  ["in"] = function(v, x) return type(x) == "table" and util.contains(x, v) end,
}

local function passes(row, query)
  if query == nil then return true end
  if type(query) == "function" then return query(row) and true or false end
  for key, cond in pairs(query) do
    local v = row[key]
    if type(cond) == "table" then
      for op, x in pairs(cond) do
        local test = compare[op]
        if test and not test(v, x) then return false end
      end
    elseif v ~= cond then
      return false
    end
  end
  return true
end

-- Rows without the value come last in both directions; equal values order by id.
local function row_order(field, desc)
  return function(a, b)
    local x, y = a[field], b[field]
    if x == nil or y == nil then
      if x == nil and y == nil then return a.id < b.id end
      return y == nil
    end
    if type(x) ~= type(y) or (type(x) ~= "number" and type(x) ~= "string") then x, y = tostring(x), tostring(y) end
    if x == y then return a.id < b.id end
    if desc then return x > y end
    return x < y
  end
end

local function table_name(name)
  if type(name) ~= "string" or #name < 1 or #name > 40 or not find(name, "^[A-Za-z0-9_%-]+$") then
    error("storage.table: a table's name is 1-40 letters, digits, _ or -", 3)
  end
  return name
end

function storage.table(name)
  local key = "table:" .. table_name(name)
  local function read()
    local data = storage.get(key)
    if type(data) ~= "table" or type(data.rows) ~= "table" then return { next = 1, rows = {} } end
    data.next = tonumber(data.next) or 1
    return data
  end
  local data = read()
  -- After every change; a write that fails leaves the handle as the storage still holds it.
  local function save()
    local ok, err = pcall(storage.set, key, data)
    if not ok then
      data = read()
      error(err, 0)
    end
  end
  local function select_rows(query, options)
    if type(options) ~= "table" then options = {} end
    local out = {}
    for _, row in pairs(data.rows) do
      if passes(row, query) then out[#out + 1] = row end
    end
    sort(out, row_order(options.sort or "id", options.desc == true))
    local limit = finite(options.limit)
    if limit then
      for i = #out, max(floor(limit), 0) + 1, -1 do out[i] = nil end
    end
    return out
  end
  local handle = { name = name }
  function handle.insert(_, row)
    if type(row) ~= "table" then row = {} end
    local id = data.next
    row.id = id
    data.next = id + 1
    data.rows[row_key(id)] = row
    save()
    return id
  end
  function handle.get(_, id) return data.rows[row_key(id)] end
  function handle.update(_, id, fields)
    local row = data.rows[row_key(id)]
    if row == nil then return false end
    for k, v in pairs(type(fields) == "table" and fields or {}) do
      if k ~= "id" then row[k] = v end
    end
    save()
    return true
  end
  function handle.remove(_, id)
    local k = row_key(id)
    if data.rows[k] == nil then return false end
    data.rows[k] = nil
    save()
    return true
  end
  function handle.find(_, query, options) return select_rows(query, options) end
  function handle.all(_, options) return select_rows(nil, options) end
  function handle.first(_, query, options)
    local o = {}
    for k, v in pairs(type(options) == "table" and options or {}) do o[k] = v end
    o.limit = 1
    return select_rows(query, o)[1]
  end
  function handle.count(_, query) return #select_rows(query) end
  function handle.upsert(self, query, fields)
    local row = select_rows(query, { limit = 1 })[1]
    if row then
      handle.update(self, row.id, fields)
      return row.id
    end
    local made = {}
    if type(query) == "table" then
      for k, v in pairs(query) do
        if type(v) ~= "table" then made[k] = v end
      end
    end
    for k, v in pairs(type(fields) == "table" and fields or {}) do made[k] = v end
    return handle.insert(self, made)
  end
  function handle.clear()
    data = { next = 1, rows = {} }
    save()
  end
  return handle
end

-- A text cell that a spreadsheet would read as a formula gets a "'" in front.
local function inert(v)
  if type(v) == "string" and find(v, "^[=+%-@\t\r]") then return "'" .. v end
  return v
end

function storage.export_csv(rows, file, callback)
  if type(rows) == "string" then
    table_name(rows)  -- a bad name is the caller's error, at the caller's line
    rows = storage.table(rows):all()
  end
  local safe = {}
  for i, row in ipairs(type(rows) == "table" and rows or {}) do
    local copy = {}
    if type(row) == "table" then
      for k, v in pairs(row) do copy[inert(k)] = inert(v) end
    end
    safe[i] = copy
  end
  return storage.save_file(file or "export.csv", csv.encode(safe), callback)
end

-- ---- privacy ---------------------------------------------------------------------------------

privacy = {}

-- From the right, every second digit doubled (less 9 above 9); the sum a multiple of 10.
local function luhn(digits)
  local sum, double = 0, false
  for i = #digits, 1, -1 do
    local d = tonumber(sub(digits, i, i))
    if double then
      d = d * 2
      if d > 9 then d = d - 9 end
    end
    sum, double = sum + d, not double
  end
  return sum % 10 == 0
end

local function digit_count(run) return select(2, run:gsub("%d", "")) end

function privacy.redact(text, options)
  if text == nil then return "" end
  text = tostring(text)
  if type(options) ~= "table" then options = {} end
  local function on(kind) return options[kind] ~= false end
  if on("links") then
    text = text:gsub("[Hh][Tt][Tt][Pp][Ss]?://%S+", "[link]"):gsub("[Ww][Ww][Ww]%.%S+", "[link]")
  end
  if on("emails") then text = text:gsub("[%w%._%%%+%-]+@[%w%-]+%.[%w%.%-]*%a", "[email]") end
  if on("upi") then text = text:gsub("[%w%._%-]+@%a%a%a+", "[upi]") end
  if on("cards") then
    text = text:gsub("%d[%d %-]+%d", function(run)
      local digits = run:gsub("[ %-]", "")
      if #digits >= 13 and #digits <= 19 and luhn(digits) then return "[card]" end
    end)
  end
  if on("phones") then
    text = text:gsub("%+?%(?%d[%d%s%-%(%)%.]+%d", function(run)
      local n = digit_count(run)
      if n >= 8 and n <= 15 then return "[phone]" end
    end)
  end
  return text
end

-- ---- time texts ------------------------------------------------------------------------------

local month_names = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" }
local day_names = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" }
local two = function(n) return format("%02d", n) end
local time_tokens = {
  { "YYYY", function(t) return format("%04d", t.year) end },
  { "MMM", function(t) return month_names[t.month] end },
  { "ddd", function(t) return day_names[t.wday] end },
  { "MM", function(t) return two(t.month) end },
  { "DD", function(t) return two(t.day) end },
  { "HH", function(t) return two(t.hour) end },
  { "hh", function(t) return two((t.hour + 11) % 12 + 1) end },
  { "mm", function(t) return two(t.min) end },
  { "ss", function(t) return two(t.sec) end },
  { "A", function(t) return t.hour < 12 and "AM" or "PM" end },
}

function time.format(ms, fmt)
  local secs = floor((finite(ms) or now()) / 1000)
  fmt = fmt == nil and "HH:mm" or tostring(fmt)
  if find(fmt, "%", 1, true) then return os.date(fmt, secs) end
  local t = os.date("*t", secs)
  local out, i = {}, 1
  while i <= #fmt do
    local done = false
    for _, token in ipairs(time_tokens) do
      local word = token[1]
      if sub(fmt, i, i + #word - 1) == word then
        out[#out + 1] = token[2](t)
        i = i + #word
        done = true
        break
      end
    end
    if not done then
      out[#out + 1] = sub(fmt, i, i)
      i = i + 1
    end
  end
  return concat(out)
end

function time.duration(ms)
  local s = max(0, floor((finite(ms) or 0) / 1000))
  local h, m = s // 3600, s % 3600 // 60
  if h > 0 then return format("%dh %02dm", h, m) end
  if m > 0 then return format("%dm %02ds", m, s % 60) end
  return format("%ds", s)
end

-- ---- schedules -------------------------------------------------------------------------------

local kDayMs, kEarlyMs = 86400000, 500
local jobs, job_count = {}, 0

-- The first h:m (local time) after the moment `after`: the local date steps by days, so a night
-- that changes the clocks keeps the time of day.
local function next_daily(h, m, after)
  local t = os.date("*t", floor(after / 1000))
  while true do
    t.hour, t.min, t.sec, t.isdst = h, m, 0, nil
    local at = os.time(t) * 1000
    if at > after then return at end
    t = os.date("*t", os.time(t))
    t.day = t.day + 1
  end
end

local arm

local function fire(job)
  if jobs[job.id] ~= job then return end
  if job.at - now() > kEarlyMs then return arm(job) end
  if job.daily then
    -- After the moment just run, or the clock's reading when that is later: a timer early by the
    -- wall clock doesn't run the job a second time, and one late by days (the machine asleep, its
    -- clock set forward) doesn't run it again for every day it missed.
    job.at = next_daily(job.h, job.m, max(job.at, now()))
    arm(job)
  else
    jobs[job.id] = nil
  end
  job.fn()
end

arm = function(job)
  job.timer = timer.after(min(max(job.at - now(), 0), kDayMs), function() fire(job) end)
end

local function add_job(job)
  job_count = job_count + 1
  job.id = job_count
  arm(job)
  jobs[job.id] = job
  return job.id
end

schedule = {}

function schedule.daily(at, fn)
  local h, m = nil, nil
  if type(at) == "string" then h, m = at:match("^(%d%d?):(%d%d)$") end
  h, m = tonumber(h), tonumber(m)
  if h == nil or h > 23 or m > 59 then error("schedule.daily: give a time like \"21:00\"", 2) end
  if type(fn) ~= "function" then error("schedule.daily(\"21:00\", function() … end)", 2) end
  return add_job({ daily = true, h = h, m = m, fn = fn, at = next_daily(h, m, now()) })
end

function schedule.at(ms, fn)
  if finite(ms) == nil or type(ms) ~= "number" then
    error("schedule.at(ms, fn): ms is a moment like time.now() + 60000", 2)
  end
  return add_job({ at = ms, fn = fn })
end

function schedule.next(id)
  local job = jobs[id]
  return job and job.at
end

function schedule.cancel(id)
  local job = jobs[id]
  if job == nil then return false end
  jobs[id] = nil
  timer.cancel(job.timer)
  return true
end
