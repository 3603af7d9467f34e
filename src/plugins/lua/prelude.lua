-- Runs in every plugin state after the native API, before the plugin's own files: the interface
-- node constructors, three ready-made dialogs, handles around windows, Dashboard sections and
-- the settings panel, http.get and http.post, and the `util` table. All of it is plain Lua that a
-- plugin may call, replace or wrap; it checks nothing itself, the native functions do.
local tostring, type = tostring, type

-- Node constructors: the props table itself (a new one when nil) with its `type` set.
local function kind_of(kind)
  return function(props)
    props = props or {}
    props.type = kind
    return props
  end
end
for _, kind in ipairs({ "column", "row", "card", "scroll", "divider", "spacer", "badge", "code", "image",
                        "progress", "checkbox", "switch", "select", "slider", "textarea", "table", "list",
                        "chat", "input" }) do
  ui[kind] = kind_of(kind)
end

local function text_kind(kind)
  return function(text, props)
    if type(text) == "table" then
      props = text
    else
      props = props or {}
      if text == nil then props.text = "" else props.text = tostring(text) end
    end
    props.type = kind
    return props
  end
end
ui.text = text_kind("text")
ui.heading = text_kind("heading")

function ui.button(label, on_click, props)
  if type(label) == "table" then
    props = label
  else
    props = props or {}
    props.label = tostring(label)
    if type(on_click) == "function" then props.on_click = on_click end
  end
  props.type = "button"
  return props
end

function ui.link(label, url, props)
  props = props or {}
  props.type = "link"
  props.label = tostring(label)
  props.url = url
  return props
end

local column, input = ui.column, ui.input

-- Dialogs over ui.modal, looked up when they are shown.
function ui.alert(message, on_close)
  return ui.modal({
    title = "Notice",
    body = tostring(message),
    buttons = { { id = "ok", label = "OK", primary = true } },
    on_result = function()
      if on_close then on_close() end
    end,
  })
end

function ui.confirm(message, on_answer, opts)
  opts = opts or {}
  return ui.modal({
    title = opts.title or "Are you sure?",
    body = tostring(message),
    buttons = {
      { id = "no", label = opts.no or "Cancel" },
      { id = "yes", label = opts.yes or "Yes", primary = true, danger = opts.danger },
    },
    on_result = function(result)
      on_answer(result.button == "yes")
    end,
  })
end

function ui.prompt(message, default, on_answer)
  if type(default) == "function" then
    on_answer, default = default, ""
  end
  return ui.modal({
    title = tostring(message),
    content = column({ input({ name = "value", value = default or "", autofocus = true }) }),
    buttons = { { id = "cancel", label = "Cancel" }, { id = "ok", label = "OK", primary = true } },
    on_result = function(result)
      if result.button ~= "ok" then return on_answer(nil) end
      local value = result.values and result.values.value
      if value == nil then value = "" end
      return on_answer(value)
    end,
  })
end

-- Handles. The native functions stay in these locals; the methods look up the functions they
-- call each time, so a plugin that replaces those globals changes what its handles do.
local native_window, native_section, native_settings = window.create, dashboard.section, plugin.set_settings
plugin.set_settings = nil

if native_window then
  function window.create(spec)
    local key = native_window(spec or {})
    return {
      key = key,
      render = function(_, tree) return ui.render("window:" .. key, tree) end,
      close = function() return window.close(key) end,
      focus = function() return window.focus(key) end,
      set_title = function(_, title) return window.set_title(key, title) end,
    }
  end
end

if native_section then
  function dashboard.section(spec)
    local id = native_section(spec or {})
    return {
      id = id,
      render = function(_, tree) return ui.render("panel:" .. id, tree) end,
      remove = function() return dashboard.remove(id) end,
    }
  end
end

if native_settings then
  function plugin.settings(spec)
    spec = spec or {}
    local title = spec.title
    native_settings(spec.content or column(), title)
    return { render = function(_, tree) return native_settings(tree, title) end }
  end
end

-- HTTP shortcuts: the options table given (or a new one) gets the address and the method.
function http.get(url, opts, callback)
  if type(opts) == "function" then
    callback, opts = opts, nil
  end
  opts = opts or {}
  opts.url, opts.method = url, "GET"
  return http.request(opts, callback)
end

function http.post(url, body, opts, callback)
  if type(opts) == "function" then
    callback, opts = opts, nil
  end
  opts = opts or {}
  opts.url, opts.method = url, "POST"
  if type(body) == "table" then opts.json = body else opts.body = body end
  return http.request(opts, callback)
end

-- Small helpers.
util = {}

function util.trim(s)
  return (tostring(s):match("^%s*(.-)%s*$"))
end

function util.starts_with(s, prefix)
  return s:sub(1, #prefix) == prefix
end

function util.ends_with(s, suffix)
  return suffix == "" or s:sub(-#suffix) == suffix
end

-- The pieces between plain separators, empty ones included; an empty separator leaves the text
-- whole (one piece).
function util.split(s, sep)
  sep = sep or ","
  if sep == "" then return { s } end
  local pieces, from = {}, 1
  while true do
    local at, to = string.find(s, sep, from, true)
    if not at then break end
    pieces[#pieces + 1] = string.sub(s, from, at - 1)
    from = to + 1
  end
  pieces[#pieces + 1] = string.sub(s, from)
  return pieces
end

local function index_of(list, value)
  for i, v in ipairs(list) do
    if v == value then return i end
  end
  return nil
end
util.index_of = index_of

function util.contains(list, value)
  return index_of(list, value) ~= nil
end

function util.remove_value(list, value)
  local i = index_of(list, value)
  if i == nil then return false end
  table.remove(list, i)
  return true
end

function util.shuffle(list)
  for i = #list, 2, -1 do
    local j = math.random(i)
    list[i], list[j] = list[j], list[i]
  end
  return list
end

function util.pick(list)
  if #list == 0 then return nil end
  return list[math.random(#list)]
end

function util.keys(t)
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  return keys
end

function util.clock(ms)
  return os.date("%H:%M:%S", math.floor((ms or time.now()) / 1000))
end

function util.ago(ms)
  local s = math.max(0, math.floor((time.now() - ms) / 1000))
  if s < 60 then return s .. "s ago" end
  if s < 3600 then return math.floor(s / 60) .. "m ago" end
  return math.floor(s / 3600) .. "h ago"
end
