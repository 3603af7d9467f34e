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

-- a + n kept a number: a whole sum past the integers' range goes on as a float (it doesn't wrap
-- around), and a sum past the largest float leaves a as it was.
local function plus(a, n)
  local s = a + n
  if math.type(s) == "integer" and (n > 0) ~= (s > a) and n ~= 0 then s = (a + 0.0) + n end
  if finite(s) == nil then return a end
  return s
end

-- Calls every function of the list, each protected, so that one that raises doesn't keep the
-- call from the ones after it; the first error is raised again once all have run.
local function call_each(list, ...)
  local failure = nil
  for _, f in ipairs(list) do
    local ok, err = pcall(f, ...)
    if not ok and failure == nil then failure = { err } end
  end
  if failure ~= nil then error(failure[1], 0) end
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

-- ---- stream features -------------------------------------------------------------------------

local row, column, heading, text, badge, button = ui.row, ui.column, ui.heading, ui.text, ui.badge, ui.button

-- An overlay value holds at most 500 characters: a longer text (a long question, five long
-- names) shows its start.
local kOverlayChars = 500
local utf8_offset, utf8_len = utf8.offset, utf8.len
local function overlay_text(v)
  if type(v) ~= "string" or #v <= kOverlayChars then return v end
  local cut = utf8_len(v) and utf8_offset(v, kOverlayChars + 1)
  if not cut then return v end
  return sub(v, 1, cut - 1)
end

-- A feature's presence: its Dashboard section (with "ui.dashboard", unless dashboard = false),
-- its overlay values (with "overlay") and its stored value (with "storage", unless save =
-- false), and publish(), which after each change sets the values, saves, redraws and tells the
-- change listeners, in that order.
local function presence(spec)
  local options = spec.options
  local self = { listeners = {} }
  local saving = spec.key ~= nil and options.save ~= false and has("storage")
  local section
  if options.dashboard ~= false and has("ui.dashboard") then
    section = dashboard.section({ id = spec.section, title = tostring(options.title or spec.title) })
  end
  function self.load()
    if saving then return storage.get(spec.key) end
  end
  -- Each step runs even when one before it raised (a full storage, a value the overlays refuse):
  -- the section and the listeners still follow the change, and the first error is raised after.
  local steps = {
    function()
      if not has("overlay") then return end
      for name, value in pairs(spec.values()) do overlay.set(name, overlay_text(value)) end
    end,
    function() if saving then storage.set(spec.key, spec.saved()) end end,
    function() if section then section:render(spec.view()) end end,
  }
  function self.publish()
    local ok, err = pcall(call_each, steps)
    call_each(self.listeners, spec.change and spec.change())
    if not ok then error(err, 0) end
  end
  function self.listen(f)
    if type(f) == "function" then self.listeners[#self.listeners + 1] = f end
  end
  return self
end

local function options_of(options)
  if type(options) ~= "table" then return {} end
  return options
end

local function clamp(v, low, high, default)
  v = finite(v)
  if v == nil then return default end
  return min(max(v, low), high)
end

-- The whole number a chat word or a plugin gives, or nil.
local function whole(v)
  v = finite(v)
  if v == nil then return nil end
  return floor(v)
end

local function is_moderator(author)
  return author.is_mod or author.is_owner
end

-- Counters.

counter = {}

function counter.create(name, options)
  check_name("counter.create", name, 32)
  options = options_of(options)
  local title = tostring(options.title or name)
  local start = finite(options.start) or 0
  local c = { name = name, value = start }
  local p
  p = presence({
    options = options, title = name, key = "counter:" .. name, section = section_id("counter", name),
    values = function() return { [name] = c.value } end,
    saved = function() return c.value end,
    change = function() return c.value end,
    view = function()
      return row({ align = "center", justify = "between", children = {
        heading(tostring(c.value)),
        row({ gap = 6, children = {
          button({ label = "-1", variant = "outline", on_click = function() c:add(-1) end }),
          button({ label = "+1", icon = "plus", on_click = function() c:add(1) end }),
          button({ label = "Reset", variant = "ghost", icon = "refresh", on_click = function() c:reset() end }),
        } }),
      } })
    end,
  })
  local stored = finite(p.load())
  if stored ~= nil then c.value = stored end
  function c.set(_, v)
    c.value = finite(v) or 0
    p.publish()
    return c.value
  end
  function c.add(_, n)
    c.value = plus(c.value, finite(n) or 1)
    p.publish()
    return c.value
  end
  function c.reset(_) return c:set(start) end
  function c.get(_) return c.value end
  function c.on_change(_, f) p.listen(f) end
  if options.command ~= nil and has("chat.read") then
    commands.add(options.command, { cooldown = finite(options.cooldown) or 5 }, function(ctx)
      local word = ctx.args[1]
      if word ~= nil and is_moderator(ctx.user) then
        word = lower(word)
        if word == "reset" then
          c:reset()
        elseif word == "+" then
          c:add(1)
        elseif word == "-" then
          c:add(-1)
        elseif find(word, "^[+-]%d+$") then
          c:add(tonumber(word))
        elseif find(word, "^%d+$") then
          c:set(tonumber(word))
        end
      end
      ctx.reply(title .. ": " .. tostring(c.value))
    end)
  end
  p.publish()
  return c
end

-- Queues.

queue = {}

local kQueueShown = 30

function queue.create(name, options)
  check_name("queue.create", name, 20)
  options = options_of(options)
  local title = tostring(options.title or name)
  local most = floor(clamp(options.max, 1, 500, 50))
  local join_word = options.join
  if join_word == nil then join_word = "join" end
  local leave_word = options.leave
  if leave_word == nil then leave_word = "leave" end
  local q = { name = name }
  local entries = {}
  local function names(n)
    local out = {}
    for i = 1, min(n, #entries) do out[i] = tostring(entries[i].name) end
    return out
  end
  local function copy(from, to)
    local out = {}
    for i = from, min(to, #entries) do
      local e = entries[i]
      out[#out + 1] = { id = e.id, name = e.name, at = e.at }
    end
    return out
  end
  local p
  p = presence({
    options = options, title = name, key = "queue:" .. name, section = section_id("queue", name),
    values = function()
      return {
        [name .. "_next"] = entries[1] and tostring(entries[1].name) or "",
        [name .. "_size"] = #entries,
        [name .. "_list"] = concat(names(5), ", "),
      }
    end,
    saved = function() return copy(1, #entries) end,
    change = function() return copy(1, #entries) end,
    view = function()
      local empty = #entries == 0
      local rows = {}
      for i = 1, min(#entries, kQueueShown) do
        local e = entries[i]
        rows[i] = row({ align = "center", justify = "between", children = {
          text(i .. ". " .. tostring(e.name)),
          button({ label = "Remove", variant = "ghost", icon = "x", on_click = function()
            -- The row may have moved since it was drawn: remove the viewer it showed.
            for j, x in ipairs(entries) do
              if x.id == e.id then return q:remove(j) end
            end
          end }),
        } })
      end
      if #entries > kQueueShown then rows[#rows + 1] = text({ text = "… " .. (#entries - kQueueShown) .. " more", muted = true }) end
      if empty then
        local hint = "Nobody yet."
        if join_word ~= false then hint = hint .. " Chat types !" .. tostring(join_word) .. "." end
        rows[1] = text({ text = hint, muted = true })
      end
      return column({ gap = 8, children = {
        row({ align = "center", justify = "between", children = {
          text({ text = #entries .. " / " .. most, muted = true }),
          row({ gap = 6, children = {
            button({ label = "Next", icon = "play", disabled = empty, on_click = function() q:next() end }),
            button({ label = "Clear", variant = "ghost", disabled = empty, on_click = function() q:clear() end }),
          } }),
        } }),
        column({ children = rows }),
      } })
    end,
  })
  local stored = p.load()
  if type(stored) == "table" then
    for _, e in ipairs(stored) do
      if type(e) == "table" and type(e.id) == "string" and #entries < most then
        entries[#entries + 1] = { id = e.id, name = e.name == nil and e.id or e.name, at = finite(e.at) or 0 }
      end
    end
  end
  local function place_of(key)
    for i, e in ipairs(entries) do
      if e.id == key then return i end
    end
    return nil
  end
  function q.position(_, user) return place_of((viewer(user))) end
  function q.join(_, user)
    local key, shown = viewer(user)
    local place = place_of(key)
    if place then return nil, "already", place end
    if #entries >= most then return nil, "full" end
    entries[#entries + 1] = { id = key, name = shown, at = now() }
    p.publish()
    return #entries
  end
  function q.leave(_, user)
    local place = place_of((viewer(user)))
    if place == nil then return false end
    remove(entries, place)
    p.publish()
    return true
  end
  function q.next(_)
    if entries[1] == nil then return nil end
    local e = remove(entries, 1)
    p.publish()
    return e
  end
  function q.peek(_, n) return copy(1, whole(n) or 1) end
  function q.list(_) return copy(1, #entries) end
  function q.size(_) return #entries end
  function q.remove(_, i)
    i = whole(i)
    if i == nil or entries[i] == nil then return nil end
    local e = remove(entries, i)
    p.publish()
    return e
  end
  function q.clear(_)
    entries = {}
    p.publish()
  end
  function q.on_change(_, f) p.listen(f) end
  if has("chat.read") then
    local who = options.who or "everyone"
    if join_word ~= false then
      commands.add(join_word, { who = who, per_user = 5 }, function(ctx)
        local _, shown = viewer(ctx.user)
        local place, why, at = q:join(ctx.user)
        if place then
          ctx.reply(shown .. " is #" .. place .. " in the " .. title .. " queue")
        elseif why == "already" then
          ctx.reply(shown .. " is already #" .. at)
        else
          ctx.reply("The " .. title .. " queue is full")
        end
      end)
    end
    if leave_word ~= false then
      commands.add(leave_word, { who = who, per_user = 5 }, function(ctx)
        local _, shown = viewer(ctx.user)
        if not q:leave(ctx.user) then return false end
        ctx.reply(shown .. " left the " .. title .. " queue")
      end)
    end
  end
  p.publish()
  return q
end

-- Countdowns.

countdown = {}

-- 4:59, 1:02:03: the seconds rounded up, never below 0.
local function clock_text(ms)
  local s = max(0, ceil(ms / 1000))
  local h, m = s // 3600, s % 3600 // 60
  if h > 0 then return format("%d:%02d:%02d", h, m, s % 60) end
  return format("%d:%02d", m, s % 60)
end

-- The longest time a countdown holds (about 285,000 years): its clock text stays whole numbers.
local kLongestMs = 2 ^ 53

local function countdown_ms(secs) return min(max(1, secs) * 1000, kLongestMs) end

function countdown.create(name, seconds, options)
  check_name("countdown.create", name, 24)
  options = options_of(options)
  local full = countdown_ms(finite(seconds) or 60)
  local d = { name = name }
  local running, ends, left, ticker = false, 0, full, nil
  local done_listeners, tick_listeners = {}, {}
  local function left_ms()
    if running then return max(0, ends - now()) end
    return left
  end
  local function stop()
    if ticker ~= nil then timer.cancel(ticker) end
    ticker = nil
  end
  local p = presence({
    options = options, title = name, section = section_id("countdown", name),
    values = function()
      local ms = left_ms()
      return { [name] = clock_text(ms), [name .. "_seconds"] = max(0, ceil(ms / 1000)), [name .. "_running"] = running }
    end,
    view = function()
      local head = { heading(clock_text(left_ms())) }
      if running then head[2] = badge({ text = "Running", tone = "accent" }) end
      local first
      if running then
        first = button({ label = "Pause", variant = "outline", on_click = function() d:pause() end })
      else
        local over = left_ms() <= 0
        first = button({ label = over and "Restart" or "Start", icon = "play", on_click = function()
          if left_ms() <= 0 then d:reset() end
          d:start()
        end })
      end
      return column({ gap = 8, children = {
        row({ align = "center", justify = "between", children = head }),
        row({ gap = 6, children = {
          first,
          button({ label = "+1 min", variant = "outline", icon = "plus", on_click = function() d:add(60) end }),
          button({ label = "Reset", variant = "ghost", icon = "refresh", on_click = function() d:reset() end }),
        } }),
      } })
    end,
  })
  local function tick()
    if not running then return end
    if now() >= ends then
      running, left = false, 0
      stop()
      p.publish()
      call_each(done_listeners)
    else
      p.publish()
      call_each(tick_listeners, d:left())
    end
  end
  function d.start(_, secs)
    secs = finite(secs)
    if secs ~= nil and not running then left = countdown_ms(secs) end
    if running or left <= 0 then return end
    ends = now() + left
    running = true
    stop()
    ticker = timer.every(1000, tick)
    p.publish()
  end
  d.resume = d.start
  function d.pause(_)
    if not running then return end
    left = left_ms()
    running = false
    stop()
    p.publish()
  end
  function d.reset(_, secs)
    secs = finite(secs)
    if secs ~= nil then full = countdown_ms(secs) end
    running = false
    stop()
    left = full
    p.publish()
  end
  function d.add(_, secs)
    local ms = (finite(secs) or 60) * 1000
    if running then
      ends = min(ends + ms, now() + kLongestMs)
    else
      left = min(max(0, left + ms), kLongestMs)
    end
    p.publish()
  end
  function d.left(_) return max(0, ceil(left_ms() / 1000)) end
  function d.running(_) return running end
  function d.on_done(_, f)
    if type(f) == "function" then done_listeners[#done_listeners + 1] = f end
  end
  function d.on_tick(_, f)
    if type(f) == "function" then tick_listeners[#tick_listeners + 1] = f end
  end
  p.publish()
  return d
end

-- Leaderboards.

leaderboard = {}

local kBoardValues = 5

-- The start (ms) of the period that holds `at`: the local midnight of that day, or of the Monday
-- of its week, found through the date fields so that a day of 23 or 25 hours is still one day.
local function period_start(reset, at)
  if reset ~= "daily" and reset ~= "weekly" then return 0 end
  local t = os.date("*t", floor(at / 1000))
  if reset == "weekly" then t.day = t.day - (t.wday + 5) % 7 end
  t.hour, t.min, t.sec, t.isdst = 0, 0, 0, nil
  return os.time(t) * 1000
end

function leaderboard.create(name, options)
  check_name("leaderboard.create", name, 24)
  options = options_of(options)
  local size = floor(clamp(options.size, 1, 50, 10))
  local reset = options.reset
  if reset ~= "daily" and reset ~= "weekly" then reset = "never" end
  local b = { name = name }
  local data = { scores = {}, since = period_start(reset, now()) }
  local p
  local function roll()
    local start = period_start(reset, now())
    if start > data.since then
      data = { scores = {}, since = start }
      p.publish()
    end
  end
  local function sorted()
    local out = {}
    for id, e in pairs(data.scores) do out[#out + 1] = { id = id, name = e.name, score = e.score } end
    sort(out, function(x, y)
      if x.score ~= y.score then return x.score > y.score end
      local nx, ny = tostring(x.name), tostring(y.name)
      if nx ~= ny then return nx < ny end
      return x.id < y.id
    end)
    for i, e in ipairs(out) do e.rank = i end
    return out
  end
  local function top(n)
    local all = sorted()
    -- Down to 0 at most: a huge negative n doesn't walk a loop of that many places.
    for i = #all, max(n, 0) + 1, -1 do all[i] = nil end
    return all
  end
  p = presence({
    options = options, title = name, key = "leaderboard:" .. name, section = section_id("board", name),
    values = function()
      local places, out = top(kBoardValues), {}
      for i = 1, kBoardValues do
        local e = places[i]
        out[name .. "_" .. i .. "_name"] = e and tostring(e.name) or ""
        out[name .. "_" .. i .. "_score"] = e and e.score or ""
      end
      return out
    end,
    saved = function() return data end,
    change = sorted,
    view = function()
      local rows = {}
      for i, e in ipairs(top(size)) do rows[i] = { rank = "#" .. e.rank, name = tostring(e.name), score = e.score } end
      return ui.table({
        columns = { { key = "rank", label = "" }, { key = "name", label = "Name" }, { key = "score", label = "Score" } },
        rows = rows,
        empty = "No scores yet.",
      })
    end,
  })
  local stored = p.load()
  if type(stored) == "table" and type(stored.scores) == "table" then
    data = { scores = {}, since = finite(stored.since) or 0 }
    for id, e in pairs(stored.scores) do
      if type(id) == "string" and type(e) == "table" and finite(e.score) then
        data.scores[id] = { name = e.name == nil and id or e.name, score = finite(e.score) }
      end
    end
  end
  local function entry(user)
    local key, shown = viewer(user)
    local e = data.scores[key]
    if e == nil then
      e = { name = shown, score = 0 }
      data.scores[key] = e
    elseif type(user) == "table" then
      e.name = shown
    end
    return e
  end
  function b.add(_, user, n)
    roll()
    local e = entry(user)
    e.score = plus(e.score, finite(n) or 1)
    p.publish()
    return e.score
  end
  function b.set(_, user, n)
    roll()
    local key, shown = viewer(user)
    data.scores[key] = { name = shown, score = finite(n) or 0 }
    p.publish()
    return data.scores[key].score
  end
  function b.get(_, user)
    roll()
    local e = data.scores[(viewer(user))]
    return e and e.score or 0
  end
  function b.rank(_, user)
    roll()
    local key = viewer(user)
    for _, e in ipairs(sorted()) do
      if e.id == key then return e.rank end
    end
    return nil
  end
  function b.top(_, n)
    roll()
    return top(whole(n) or size)
  end
  function b.reset(_)
    data = { scores = {}, since = period_start(reset, now()) }
    p.publish()
  end
  function b.on_change(_, f) p.listen(f) end
  roll()
  p.publish()
  return b
end

-- Redeems, bought with the channel's points through the command !redeem.

local redeem_list = {}  -- lower-case name -> redeem
local redeem_command = false

-- Gives points back or pays them out; a failure (a balance over the wallet's limit, a full
-- wallet) is logged and the others still get theirs.
local function pay(user, n, reason)
  local ok, err = pcall(points.add, user, n, reason)
  if not ok then log.error(reason .. ": " .. tostring(err)) end
  return ok
end

local function redeems_by_cost()
  local out = {}
  for _, r in pairs(redeem_list) do out[#out + 1] = r end
  sort(out, function(a, b)
    if a.cost ~= b.cost then return a.cost < b.cost end
    return a.name < b.name
  end)
  return out
end

local function publish_redeems()
  local items = {}
  for i, r in ipairs(redeems_by_cost()) do
    items[i] = { name = r.name, cost = r.cost, description = r.description, cooldown = r.cooldown }
  end
  redeems.__list(items)
end

local function redeem_names()
  local out = {}
  for _, r in pairs(redeem_list) do out[#out + 1] = r.name .. " (" .. r.cost .. ")" end
  sort(out)
  return concat(out, ", ")
end

local function run_redeem(ctx)
  local word = ctx.args[1]
  local r = word and redeem_list[lower(word)]
  if r == nil then
    if word == nil then
      ctx.reply("Redeems: " .. redeem_names())
    else
      ctx.reply("No redeem called " .. word .. ". Try: " .. redeem_names())
    end
    return false
  end
  local t = now()
  local user = ctx.user
  local key = user.id
  if key == nil or key == "" then key = user.name end
  key = tostring(key)
  local shown = tostring(user.name)
  local left = cooling(r.cooldown, r.last, t)
  if left then
    ctx.reply(r.name .. " is cooling down: " .. left .. " s left")
    return
  end
  left = cooling(r.per_user, r.users[key], t)
  if left then
    ctx.reply(shown .. ", you can redeem " .. r.name .. " again in " .. left .. " s")
    return
  end
  -- A cost beyond what any balance holds makes the take raise: it fails like any other.
  local took, paid, balance = pcall(points.take, user, r.cost, "redeem " .. r.name)
  if not took or not paid then
    ctx.reply(shown .. ": " .. r.name .. " costs " .. r.cost .. " " .. tostring(points.name()) .. ", you have " .. tostring(points.get(user)))
    return
  end
  local words = {}
  for i = 2, #ctx.args do words[#words + 1] = ctx.args[i] end
  ctx.text, ctx.balance = concat(words, " "), balance
  local ok, result = pcall(r.on_redeem, ctx)
  if not ok or result == false then
    pay(user, r.cost, "refund " .. r.name)
    log.error("redeem " .. r.name .. ": " .. (ok and "on_redeem returned false" or tostring(result)))
    return
  end
  r.last, r.used = t, r.used + 1
  r.users[key] = t
end

function redeems.add(spec)
  if type(spec) ~= "table" then spec = {} end
  local name = type(spec.name) == "string" and lower(spec.name) or ""
  if #name < 1 or #name > 30 or not find(name, "^[a-z0-9_%-]+$") then
    error("redeems.add: a redeem's name is 1-30 letters, digits, _ or -", 2)
  end
  local cost = finite(spec.cost)
  if type(spec.cost) ~= "number" or cost == nil or cost < 0 or cost ~= floor(cost) then
    error("redeems.add: cost is a whole number of points", 2)
  end
  if type(spec.on_redeem) ~= "function" then error("redeems.add: on_redeem = function(ctx) … end", 2) end
  points.name()
  redeem_list[name] = {
    name = name, cost = math.tointeger(cost) or cost, cooldown = finite(spec.cooldown) or 0,
    per_user = finite(spec.per_user) or 0, description = spec.description, on_redeem = spec.on_redeem,
    last = nil, users = {}, used = 0,
  }
  if not redeem_command then
    commands.add("redeem", { aliases = { "redeems" } }, run_redeem)
    redeem_command = true
  end
  publish_redeems()
  return name
end

function redeems.remove(name)
  local key = type(name) == "string" and lower(name) or nil
  if key == nil or redeem_list[key] == nil then return false end
  redeem_list[key] = nil
  publish_redeems()
  return true
end

function redeems.list()
  local out = {}
  for i, r in ipairs(redeems_by_cost()) do
    out[i] = { name = r.name, cost = r.cost, cooldown = r.cooldown, per_user = r.per_user, description = r.description,
               used = r.used }
  end
  return out
end

-- Predictions: viewers bet points on one of 2 to 6 outcomes with !bet.

predictions = {}

local kMaxOutcomes = 6
local current_prediction = nil

local function bet_command(ctx)
  local pr = current_prediction
  if pr == nil or pr:status().status ~= "open" then return false end
  local _, shown = viewer(ctx.user)
  local total, why = pr:bet(ctx.user, ctx.args[1], ctx.args[2])
  if total == nil then
    ctx.reply(shown .. ": " .. tostring(why))
    return false
  end
  local label = pr:status().outcomes[tonumber(ctx.args[1])].label
  ctx.reply(shown .. " has " .. total .. " on " .. label)
end

function predictions.start(spec)
  if current_prediction ~= nil then
    local status = current_prediction:status().status
    if status == "open" or status == "locked" then
      error("predictions.start: one prediction at a time (resolve or cancel the last one)", 2)
    end
  end
  if type(spec) ~= "table" then spec = {} end
  local labels = spec.outcomes
  if labels == nil then labels = { "Yes", "No" } end
  if type(labels) ~= "table" or #labels < 2 or #labels > kMaxOutcomes then
    error("predictions.start: 2 to 6 outcomes", 2)
  end
  points.name()
  local question = tostring(spec.question or "Who wins?")
  local least, most = finite(spec.min) or 1, finite(spec.max) or 1000000
  local outcomes = {}
  for i, label in ipairs(labels) do outcomes[i] = { label = tostring(label), points = 0, people = 0 } end
  local state, bets, winner, lock_timer = "open", {}, nil, nil
  local pr = {}
  local function pot()
    local sum = 0
    for _, o in ipairs(outcomes) do sum = sum + o.points end
    return sum
  end
  local function status_text()
    if state == "open" then return "Bet in chat: !bet 1-" .. #outcomes .. " <points>" end
    if state == "locked" then return "Bets are closed" end
    if state == "resolved" then return "Winner: " .. outcomes[winner].label end
    return "Cancelled"
  end
  local p = presence({
    options = { dashboard = spec.dashboard }, title = "Prediction", section = "prediction",
    values = function()
      local total = pot()
      local out = { prediction_question = question, prediction_status = status_text() }
      for i = 1, kMaxOutcomes do
        local o = outcomes[i]
        local pre = "prediction_" .. i
        out[pre .. "_label"] = o and o.label or ""
        out[pre .. "_points"] = o and o.points or ""
        out[pre .. "_percent"] = o and (total > 0 and floor(o.points / total * 100 + 0.5) or 0) or ""
      end
      return out
    end,
    change = function() return pr:status() end,
    view = function()
      local open = state == "open" or state == "locked"
      local rows = {}
      for i, o in ipairs(outcomes) do
        local cells = { text(i .. ". " .. o.label .. "  ·  " .. o.points .. " (" .. o.people .. ")") }
        if open then cells[2] = button({ label = "Winner", variant = "outline", on_click = function() pr:resolve(i) end }) end
        rows[i] = row({ align = "center", justify = "between", children = cells })
      end
      local actions = {}
      if state == "open" then actions[#actions + 1] = button({ label = "Lock bets", on_click = function() pr:lock() end }) end
      if open then
        actions[#actions + 1] = button({ label = "Cancel and refund", variant = "ghost", on_click = function() pr:cancel() end })
      end
      return column({ gap = 8, children = {
        heading(question),
        text({ text = state, muted = true }),
        column({ children = rows }),
        row({ gap = 6, children = actions }),
      } })
    end,
  })
  function pr.status(_)
    local list = {}
    for i, o in ipairs(outcomes) do list[i] = { label = o.label, points = o.points, people = o.people } end
    return { question = question, status = state, total = pot(), winner = winner, outcomes = list }
  end
  function pr.lock(_)
    if state ~= "open" then return false end
    state = "locked"
    if lock_timer ~= nil then timer.cancel(lock_timer) end
    p.publish()
    return true
  end
  function pr.cancel(_)
    if state ~= "open" and state ~= "locked" then return false end
    state = "cancelled"
    if lock_timer ~= nil then timer.cancel(lock_timer) end
    for _, b in pairs(bets) do pay(b.user, b.amount, "refund: " .. question) end
    p.publish()
    return true
  end
  function pr.resolve(_, i)
    if state ~= "open" and state ~= "locked" then return false end
    local n = finite(i)
    if n == nil or outcomes[n] == nil then error("resolve: an outcome from 1 to " .. #outcomes, 2) end
    n = math.tointeger(n)
    state, winner = "resolved", n
    if lock_timer ~= nil then timer.cancel(lock_timer) end
    local total, won = pot(), outcomes[n].points
    if won > 0 then
      for _, b in pairs(bets) do
        if b.outcome == n then pay(b.user, floor(b.amount * total / won), "won: " .. question) end
      end
    end
    p.publish()
    return true
  end
  function pr.bet(_, user, outcome, amount)
    if state ~= "open" then return nil, "bets are closed" end
    local n = finite(outcome)
    if n == nil or outcomes[n] == nil then return nil, "pick 1 to " .. #outcomes end
    n = math.tointeger(n)
    amount = floor(finite(amount) or 0)
    if amount < least or amount > most then return nil, "bet " .. least .. " to " .. most end
    local key = viewer(user)
    local b = bets[key]
    if b ~= nil and b.outcome ~= n then return nil, "you already bet on " .. outcomes[b.outcome].label end
    -- An amount the wallet can't move (a negative min, a max beyond any balance) makes the take
    -- raise: its error is the reason.
    local took, paid, why = pcall(points.take, user, amount, "bet: " .. question)
    if not took then paid, why = false, paid end
    if not paid then return nil, why end
    if b == nil then
      b = { user = user, outcome = n, amount = 0 }
      bets[key] = b
      outcomes[n].people = outcomes[n].people + 1
    end
    b.amount = b.amount + amount
    outcomes[n].points = outcomes[n].points + amount
    p.publish()
    return b.amount
  end
  function pr.on_change(_, f) p.listen(f) end
  local secs = finite(spec.seconds)
  if type(spec.seconds) == "number" and secs ~= nil then
    -- A timer waits at most a day: a longer wait is made of several.
    local locks_at = now() + max(secs * 1000, 0)
    local function arm_lock()
      lock_timer = timer.after(min(max(locks_at - now(), 0), kDayMs), function()
        lock_timer = nil
        if now() < locks_at then return arm_lock() end
        pr:lock()
      end)
    end
    arm_lock()
  end
  if command_specs.bet == nil and has("chat.read") then commands.add("bet", { per_user = 1 }, bet_command) end
  current_prediction = pr
  p.publish()
  return pr
end

function predictions.current() return current_prediction end

-- ---- plugin calls over the bus ---------------------------------------------------------------

local kBusNameBytes, kCallMs = 60, 10000
local calls, call_count, answers_heard = {}, 0, false

-- The bus name of a call: "rpc." .. plugin id .. "." .. method, at most 60 bytes.
local function call_name(kind, target, method)
  local name = "rpc." .. target .. "." .. method
  if #name > kBusNameBytes then
    error(kind .. ": \"" .. name .. "\" is longer than the 60 bytes of a bus name (use a shorter method name)", 3)
  end
  return name
end

function bus.handle(method, fn)
  if type(method) ~= "string" or not find(method, "^[A-Za-z0-9_%-]+$") then
    error("bus.handle: a method's name is letters, digits, _ or -", 2)
  end
  local name = call_name("bus.handle", plugin.id, method)
  return bus.on(name, function(message)
    local data, from = message.data, message.from
    if type(data) ~= "table" then data = {} end
    local ok, result = pcall(fn, data.args, from)
    local answer = { id = data.id, ok = ok }
    if ok then answer.result = result else answer.error = tostring(result) end
    local sent, err = pcall(bus.emit, "rpcr." .. from, answer)
    -- An answer that can't travel (a function in it, too big) still tells the caller why.
    if not sent then bus.emit("rpcr." .. from, { id = data.id, ok = false, error = tostring(err) }) end
  end)
end

local function hear_answer(message)
  local data = message.data
  if type(data) ~= "table" then return end
  local call = calls[data.id]
  if call == nil or call.target ~= message.from then return end
  calls[data.id] = nil
  timer.cancel(call.timer)
  if data.ok then
    call.cb(data.result)
  else
    call.cb(nil, data.error or "it failed")
  end
end

function bus.call(target, method, args, cb)
  if type(cb) ~= "function" then error("bus.call(plugin, method, args, function(result, error) … end)", 2) end
  target, method = tostring(target), tostring(method)
  local name = call_name("bus.call", target, method)
  if not answers_heard then
    bus.on("rpcr." .. plugin.id, hear_answer)
    answers_heard = true
  end
  call_count = call_count + 1
  local id = call_count
  local call = { cb = cb, target = target }
  -- The timer first: a plugin out of timers gets the error and no call is left waiting.
  call.timer = timer.after(kCallMs, function()
    if calls[id] ~= call then return end
    calls[id] = nil
    cb(nil, "no answer from " .. target)
  end)
  calls[id] = call
  local sent, err = pcall(bus.emit, name, { id = id, args = args })
  if not sent then
    calls[id] = nil
    timer.cancel(call.timer)
    error(err, 2)
  end
  return id
end

-- ---- settings forms --------------------------------------------------------------------------

local field_kinds = { text = true, number = true, switch = true, select = true, textarea = true }

function plugin.config(spec)
  if type(spec) ~= "table" then spec = {} end
  local fields = type(spec.fields) == "table" and spec.fields or {}
  local saved = has("storage") and storage.get("config") or nil
  if type(saved) ~= "table" then saved = {} end
  for _, f in ipairs(fields) do
    if type(f) ~= "table" or type(f.key) ~= "string" or not is_lua_name(f.key) then
      error("plugin.config: each field needs a key (letters, digits, _)", 2)
    end
    local kind = f.type or "text"
    if not field_kinds[kind] then
      error("plugin.config: \"" .. f.key .. "\" has an unknown type (text, number, switch, select or textarea)", 2)
    end
  end
  local settings = {}
  for _, f in ipairs(fields) do
    local v = saved[f.key]
    if v == nil then v = f.default end
    settings[f.key] = v
  end
  local problem, panel = nil, nil
  local draw
  local function save(e)
    local values = type(e) == "table" and type(e.values) == "table" and e.values or {}
    local next_values = {}
    for _, f in ipairs(fields) do
      local kind, v = f.type or "text", values[f.key]
      if kind == "number" then
        local n = finite(v)
        local low, high = finite(f.min), finite(f.max)
        if n == nil or (low and n < low) or (high and n > high) then
          problem = tostring(f.label or f.key) .. " must be a number"
          if low and high then problem = problem .. " from " .. low .. " to " .. high end
          return draw()
        end
        next_values[f.key] = n
      elseif kind == "switch" then
        next_values[f.key] = v == true
      elseif v ~= nil then
        next_values[f.key] = tostring(v)
      else
        next_values[f.key] = settings[f.key]
      end
    end
    problem = nil
    for k, v in pairs(next_values) do settings[k] = v end
    if has("storage") then storage.set("config", settings) end
    draw()
    if type(spec.on_change) == "function" then spec.on_change(settings) end
  end
  local function form()
    local items = {}
    for i, f in ipairs(fields) do
      local kind, label, v = f.type or "text", tostring(f.label or f.key), settings[f.key]
      if kind == "switch" then
        items[i] = ui.switch({ name = f.key, label = label, value = v == true })
      elseif kind == "select" then
        items[i] = ui.select({ name = f.key, label = label, value = v, options = f.options })
      elseif kind == "textarea" then
        items[i] = ui.textarea({ name = f.key, label = label, value = v == nil and "" or tostring(v), rows = f.rows or 3 })
      else
        items[i] = ui.input({ name = f.key, label = label, value = v == nil and "" or tostring(v), placeholder = f.placeholder })
      end
    end
    if problem then items[#items + 1] = text({ text = problem, color = "warning" }) end
    items[#items + 1] = button({ label = "Save", on_click = save })
    return column({ gap = 10, children = items })
  end
  draw = function()
    if not has("ui.dashboard") then return end
    if panel == nil then
      panel = plugin.settings({ title = spec.title, content = form() })
    else
      panel:render(form())
    end
  end
  draw()
  return settings
end

-- ---- tests -----------------------------------------------------------------------------------

local kDoneMs = 5000
local cases, results, running_tests = {}, nil, false

function test.case(name, fn) cases[#cases + 1] = { name = tostring(name), fn = fn } end
function test.async(name, fn) cases[#cases + 1] = { name = tostring(name), fn = fn, async = true } end

function test.expect(cond, message)
  if cond == false or cond == nil then error(message or "expected it to be true", 2) end
end

local function deep_equal(a, b, seen)
  if a == b then return true end
  if type(a) ~= "table" or type(b) ~= "table" then return false end
  seen[a] = seen[a] or {}
  if seen[a][b] then return true end
  seen[a][b] = true
  for k, v in pairs(a) do
    if not deep_equal(v, b[k], seen) then return false end
  end
  for k in pairs(b) do
    if a[k] == nil then return false end
  end
  return true
end

function test.equal(got, want, message)
  if deep_equal(got, want, {}) then return end
  local text = "expected " .. util.inspect(want) .. ", got " .. util.inspect(got)
  if message ~= nil then text = tostring(message) .. ": " .. text end
  error(text, 2)
end

function test.chat(text, spec)
  if type(spec) ~= "table" then spec = {} end
  spec.text = text
  return test.__chat(spec)
end

function test.results() return results end

function test.run(on_done)
  local list, outcomes, passed, failed = {}, {}, 0, 0
  for i, c in ipairs(cases) do list[i] = c end
  local step
  local function finish(c, ok, reason)
    outcomes[#outcomes + 1] = { name = c.name, ok = ok, error = reason }
    if ok then
      passed = passed + 1
      log.info("PASS " .. c.name)
    else
      failed = failed + 1
      log.error("FAIL " .. c.name .. ": " .. tostring(reason))
    end
    timer.after(0, step)
  end
  local at = 0
  step = function()
    at = at + 1
    local c = list[at]
    if c == nil then
      results = outcomes
      log.info("tests: " .. passed .. " passed, " .. failed .. " failed")
      if type(on_done) == "function" then on_done(passed, failed) end
      return
    end
    if not c.async then
      local ok, err = pcall(c.fn)
      return finish(c, ok, err)
    end
    local over, guard = false, nil
    local function once(ok, reason)
      if over then return end
      over = true
      if guard ~= nil then timer.cancel(guard) end
      finish(c, ok, reason)
    end
    guard = timer.after(kDoneMs, function()
      guard = nil
      once(false, "done() wasn't called within 5 s")
    end)
    local ok, err = pcall(c.fn, function(reason)
      if reason == nil then once(true) else once(false, reason) end
    end)
    if not ok then once(false, err) end
  end
  timer.after(0, step)
end

-- ---- watchers --------------------------------------------------------------------------------

-- Handler lists by event, for a function that names its events.
local function watcher_events(fn_name, names)
  local lists = {}
  for _, n in ipairs(names) do lists[n] = {} end
  local sorted_names = {}
  for i, n in ipairs(names) do sorted_names[i] = n end
  sort(sorted_names)
  local self = {}
  function self.add(event, fn)
    local list = lists[event]
    if list == nil then
      error(fn_name .. ": \"" .. tostring(event) .. "\" isn't one of its events (" .. concat(sorted_names, ", ") .. ")", 3)
    end
    if type(fn) ~= "function" then error(fn_name .. "(event, function(e) … end)", 3) end
    list[#list + 1] = fn
    return #list
  end
  function self.tell(event, payload) call_each(lists[event], payload) end
  function self.heard(event) return lists[event][1] ~= nil end
  return self
end

local system_events = watcher_events("system.on", { "system.busy", "system.calm" })
local system_watch = nil

function system.watch(spec)
  system.usage()
  if type(spec) ~= "table" then spec = {} end
  if system_watch ~= nil then timer.cancel(system_watch.timer) end
  local w = { cpu = finite(spec.cpu), ram = finite(spec.ram), gpu = finite(spec.gpu),
              seconds = max(1, floor(finite(spec.seconds) or 5)), over = 0, under = 0, busy = false }
  w.timer = timer.every(1000, function()
    local usage = system.usage()
    if type(usage) ~= "table" then return end
    local total = finite(usage.ram_total_mb) or 0
    local ram = total > 0 and (finite(usage.ram_used_mb) or 0) / total * 100 or 0
    local reasons = {}
    if w.cpu and (finite(usage.cpu_percent) or 0) >= w.cpu then reasons[#reasons + 1] = "cpu" end
    if w.ram and ram >= w.ram then reasons[#reasons + 1] = "ram" end
    local gpu = finite(usage.gpu_percent)
    if w.gpu and gpu ~= nil and gpu >= w.gpu then reasons[#reasons + 1] = "gpu" end
    if reasons[1] ~= nil then
      w.over, w.under = w.over + 1, 0
    else
      w.over, w.under = 0, w.under + 1
    end
    if not w.busy and w.over >= w.seconds then
      w.busy = true
      system_events.tell("system.busy", { reasons = reasons, usage = usage })
    elseif w.busy and w.under >= w.seconds then
      w.busy = false
      system_events.tell("system.calm", { usage = usage })
    end
  end)
  system_watch = w
end

function system.unwatch()
  if system_watch == nil then return end
  timer.cancel(system_watch.timer)
  system_watch = nil
end

-- Not a tail call: the handler rules name the caller's line, one frame up from here.
function system.on(event, fn)
  local id = system_events.add(event, fn)
  return id
end

local activity_events = watcher_events("activity.on", { "activity.away", "activity.back", "activity.game" })
local away_ms, away, activity_polls = 120000, false, nil

function activity.away_after(seconds)
  away_ms = max(10, finite(seconds) or 120) * 1000
end

function activity.on(event, fn)
  local id = activity_events.add(event, fn)
  activity.idle_ms()
  if activity_polls == nil then
    local game = activity.game()
    activity_polls = { count = 0, game = type(game) == "table" and game.name or nil }
    timer.every(2000, function()
      local idle = finite(activity.idle_ms())
      if idle ~= nil then
        if not away and idle >= away_ms then
          away = true
          activity_events.tell("activity.away", { idle_ms = idle })
        elseif away and idle < 2000 then
          away = false
          activity_events.tell("activity.back", {})
        end
      end
      activity_polls.count = activity_polls.count + 1
      if activity_polls.count % 3 == 0 and activity_events.heard("activity.game") then
        local now_game = activity.game()
        if type(now_game) ~= "table" then now_game = nil end
        local name = now_game and now_game.name
        if name ~= activity_polls.game then
          local previous = activity_polls.game
          activity_polls.game = name
          activity_events.tell("activity.game", { game = now_game, previous = previous })
        end
      end
    end)
  end
  return id
end

local media_events = watcher_events("media.on", { "media.song" })
local song_polls, last_song = false, nil

local function song_key(song)
  if type(song) ~= "table" then return nil end
  return tostring(song.title) .. "\0" .. tostring(song.artist)
end

function media.on(event, fn)
  local id = media_events.add(event, fn)
  last_song = song_key(media.now_playing())
  if not song_polls then
    song_polls = true
    timer.every(3000, function()
      local song = media.now_playing()
      if type(song) ~= "table" then song = nil end
      local key = song_key(song)
      if key ~= last_song then
        last_song = key
        media_events.tell("media.song", song)
      end
    end)
  end
  return id
end

-- ---- OBS volume fades ------------------------------------------------------------------------

local kFadeStepMs, kQuietDb, kLoudDb = 50, -100, 26

function obs.fade_volume(input, db, ms, cb)
  local target = finite(db)
  if type(db) ~= "number" or target == nil then
    error("obs.fade_volume(input, dB, [ms], [callback]): dB is a number from -100 to 26", 2)
  end
  target = min(max(target, kQuietDb), kLoudDb)
  local duration = clamp(ms, 50, 10000, 400)
  local steps = max(1, floor(duration / kFadeStepMs))
  obs.get_volume(input, function(reading, err)
    if err ~= nil then
      if type(cb) == "function" then cb(nil, err) end
      return
    end
    -- A fader at the bottom reads as nothing: it starts from silence.
    local from = min(max(finite(reading) or kQuietDb, kQuietDb), kLoudDb)
    -- Each request travels to OBS on its own, so the last one waits until every step before it
    -- has been answered: no late step can overtake it and leave the fader short of the target.
    local i, id, unanswered, last_due = 0, nil, 0, false
    local function last() obs.set_volume(input, target, cb) end
    local function answered()
      unanswered = unanswered - 1
      if last_due and unanswered == 0 then
        last_due = false
        last()
      end
    end
    id = timer.every(kFadeStepMs, function()
      i = i + 1
      if i >= steps then
        timer.cancel(id)
        if unanswered == 0 then last() else last_due = true end
      else
        obs.set_volume(input, from + (target - from) * i / steps, answered)
        unanswered = unanswered + 1  -- after the call: a step that raised waits for no answer
      end
    end)
  end)
end

-- ---- interface elements, pages ---------------------------------------------------------------

for _, kind in ipairs({ "chart", "tabs", "tab", "sortable", "color", "date",
                        "grid", "center", "split", "collapse", "group", "toolbar",
                        "avatar", "status", "callout", "empty", "spinner", "skeleton", "timeline", "quote", "gauge",
                        "sparkline", "timer", "properties", "steps",
                        "number", "radio", "segmented", "multiselect", "tags", "search", "rating", "range", "time",
                        "hotkey",
                        "menu", "pagination", "tree", "popover", "kanban",
                        "countdown" }) do
  ui[kind] = function(props)
    if type(props) ~= "table" then props = {} end
    props.type = kind
    return props
  end
end

-- Elements made from their main text: it becomes `field` unless a table of properties is given.
local function main_text_kind(kind, field)
  return function(main, props)
    if type(main) == "table" then
      main.type = kind
      return main
    end
    if type(props) ~= "table" then props = {} end
    props[field] = main
    props.type = kind
    return props
  end
end
ui.icon = main_text_kind("icon", "name")
ui.kbd = main_text_kind("kbd", "text")
ui.chip = main_text_kind("chip", "text")
ui.markdown = main_text_kind("markdown", "text")
ui.copy = main_text_kind("copy", "text")

function ui.stat(label, value, props)
  if type(label) == "table" then
    label.type = "stat"
    return label
  end
  if type(props) ~= "table" then props = {} end
  props.label, props.value, props.type = label, value, "stat"
  return props
end

local native_page = ui.page
if native_page then
  function ui.page(spec)
    local id = native_page(spec or {})
    return {
      id = id,
      render = function(_, tree) return ui.render("page:" .. id, tree) end,
      render_tab = function(_, tab, tree) return ui.render("page:" .. id .. "/" .. tostring(tab), tree) end,
      remove = function() return ui.remove_page(id) end,
    }
  end
  nav = nav or {}
  nav.page = ui.page
  function nav.remove(id) return ui.remove_page(id) end
end

-- ---- drawing canvas --------------------------------------------------------------------------

-- The frame sender is the canvas's alone: plugins draw on stream through overlay.canvas.
local send_frame = overlay.__frame
overlay.__frame = nil

local kMaxDrawings, kCanvasText = 500, 200

-- The first bytes of a text, at most `most`, ending on a whole UTF-8 character.
local function first_bytes(s, most)
  if #s <= most then return s end
  local cut = most
  -- Back over continuation bytes to the start of the character that crosses the limit.
  while cut > 0 and (s:byte(cut + 1) or 0) >= 0x80 and (s:byte(cut + 1) or 0) < 0xC0 do cut = cut - 1 end
  return sub(s, 1, cut)
end

function overlay.canvas(spec)
  if type(spec) ~= "table" then spec = {} end
  local id = spec.id
  if id == nil then id = "canvas" end
  if type(id) ~= "string" or #id < 1 or #id > 30 or not find(id, "^[a-z0-9_%-]+$") then
    error("overlay.canvas: an id is 1-30 lowercase letters, digits, - or _", 2)
  end
  local drawings = {}
  local c = { id = id, width = finite(spec.width) or 640, height = finite(spec.height) or 360 }
  local function n(v) return type(v) == "number" and finite(v) or 0 end
  local function colour(v) return type(v) == "string" and v or "#ffffff" end
  -- Not tail-called by the drawing methods, so that the limit names the line that drew.
  local function add(op)
    if #drawings >= kMaxDrawings then error("a canvas frame may have up to 500 drawings: commit first", 3) end
    drawings[#drawings + 1] = op
  end
  function c.rect(_, x, y, w, h, fill)
    add({ "rect", n(x), n(y), n(w), n(h), colour(fill) })
    return c
  end
  function c.circle(_, x, y, r, fill)
    add({ "circle", n(x), n(y), n(r), colour(fill) })
    return c
  end
  function c.line(_, x1, y1, x2, y2, stroke, width)
    add({ "line", n(x1), n(y1), n(x2), n(y2), colour(stroke), finite(width) or 2 })
    return c
  end
  function c.text(_, x, y, words, fill, size, align)
    words = words == nil and "" or tostring(words)
    add({ "text", n(x), n(y), first_bytes(words, kCanvasText), colour(fill), finite(size) or 24,
          type(align) == "string" and align or "left" })
    return c
  end
  function c.image(_, address, x, y, w, h)
    add({ "image", tostring(address), n(x), n(y), n(w), n(h) })
    return c
  end
  function c.clear(_, fill)
    drawings = { { "clear", colour(fill) } }
    return c
  end
  function c.commit(_)
    local sent = send_frame(id, spec, drawings)
    if sent then drawings = {} end
    return sent
  end
  function c.hide(_) return overlay.clear_draw(id) end
  return c
end

-- ---- AI conversations ------------------------------------------------------------------------

function ai.session(spec)
  if type(spec) ~= "table" then spec = {} end
  local keep = floor(clamp(spec.keep, 1, 10, 10))
  local s = { keep = keep }
  local turns = {}
  function s.ask(_, prompt, options, cb)
    if cb == nil and type(options) == "function" then options, cb = nil, options end
    if type(cb) ~= "function" then error("s:ask(prompt, [options], function(answer, error) … end)", 2) end
    if type(options) ~= "table" then options = {} end
    if options.system == nil then options.system = spec.system end
    local held = turns
    options.history = held
    prompt = tostring(prompt)
    return ai.ask(prompt, options, function(answer, err)
      if answer ~= nil then
        held[#held + 1] = { role = "user", text = prompt }
        held[#held + 1] = { role = "model", text = type(answer) == "string" and answer or json.encode(answer) }
        while #held > 2 * keep do remove(held, 1) end
      end
      return cb(answer, err)
    end)
  end
  function s.history(_) return turns end
  function s.forget(_) turns = {} end
  return s
end
