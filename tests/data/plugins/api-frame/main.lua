-- The frame every native function runs: its arguments are read first, then its permission is
-- checked, then the call is counted. The test grants "bus" only.
local function outcome(f)
  local ok, result = pcall(f)
  if ok then return "ok " .. tostring(result) end
  return result
end

local noop = function() end
local cases = {
  {"not declared", function() return chats.on("chat", noop) end},
  {"argument before permission", function() return chats.on(5) end},
  {"off argument", function() return chats.off("x") end},
  {"not approved", function() return stream.on("stream.start", noop) end},
  {"asked for later", function() return obs.off(1) end},
  {"fails in its work", function() return bus.on("raid!", noop) end},
  {"granted", function() return bus.on("raid", noop) end},
  {"on_unload nil", function() return plugin.on_unload(nil) end},
  {"on_unload text", function() return plugin.on_unload("x") end},
  {"on_unload none", function() return plugin.on_unload() end},
  {"delay that isn't a number", function() return timer.after("ten", noop) end},
  {"text that isn't UTF-8", function() return json.decode("\"\255\"") end},
  {"options that aren't a table", function() return bus.on("raid", noop, 7) end},
}
for _, c in ipairs(cases) do test.report(c[1] .. ": " .. outcome(c[2])) end

-- Calls that count, and calls that never do.
json.encode({})
time.now()
log.info("not counted")
print("not counted")

local function on_unload() test.report("unloading") end
plugin.on_unload(on_unload)
plugin.on_unload(on_unload)

local function members(t)
  local out = {}
  for k in pairs(t) do out[#out + 1] = k end
  table.sort(out)
  return table.concat(out, ",")
end
for _, name in ipairs({"log", "json", "time", "timer", "storage", "chats", "stream", "bus", "obs", "history", "events",
                       "points", "goals", "donations", "ui", "window", "dashboard", "sounds", "alerts", "app", "http",
                       "emotes", "crypto", "qr", "i18n", "assets", "lib",
                       "overlay", "ai", "system", "activity", "media", "tts", "clipboard", "money", "channel",
                       "redeems", "viewers", "youtube", "hotkeys", "remote", "deck", "lights", "homeassistant",
                       "midi", "speech", "captions", "oauth", "discord"}) do
  test.report(name .. " {" .. members(_G[name]) .. "}")
end
test.report("plugin " .. plugin.id .. " | " .. plugin.name .. " | " .. plugin.version .. " | " .. plugin.dir)
test.report("require " .. type(require) .. ", print " .. type(print))

local events = {}
for k, v in pairs(Event) do events[#events + 1] = k .. "=" .. v end
table.sort(events)
test.report("Event " .. table.concat(events, " "))
