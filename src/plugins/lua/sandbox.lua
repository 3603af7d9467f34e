-- Runs first in every plugin state: what is left of the standard libraries after this is what a
-- plugin may use.
local real_collect, real_load, real_os, G = collectgarbage, load, os, _G

collectgarbage = function(option)
  if option == "count" then return real_collect("count") end
  if option == nil or option == "collect" then return real_collect("collect") end
  return 0
end

os = { time = real_os.time, date = real_os.date, clock = real_os.clock, difftime = real_os.difftime }

dofile, loadfile, loadstring, require = nil, nil, nil, nil
unpack = table.unpack
string.dump = nil

-- Compiling is one call into C that no budget interrupts: the text is held to the main file's size.
load = function(chunk, name, _, env)
  if type(chunk) ~= "string" then return nil, "only text can be loaded" end
  if #chunk > 2097152 then return nil, "a text to load can be at most 2 MB" end
  return real_load(chunk, name or "=(load)", "t", env or G)
end

-- Lua runs finalizers with the count hook switched off, so a __gc that never returned would hold
-- the plugin's thread for good. A metatable is marked for finalizing only when it already has
-- __gc as it is set, so refusing it here closes that door.
local real_setmetatable, rawget = setmetatable, rawget
setmetatable = function(t, mt)
  if type(mt) == "table" and rawget(mt, "__gc") ~= nil then
    error("plugins can't use __gc (a finalizer would run outside the plugin's time budget)", 2)
  end
  return real_setmetatable(t, mt)
end

-- Lua runs a message handler at the point of the error, and for an error raised by the watchdog
-- that point lies inside the count hook, where hooks are off: a handler that looped would never
-- be stopped. Without the debug library a handler cannot look at the stack anyway, so it runs
-- here once the failed call has returned, under the watchdog like any other code.
local real_pcall, pack, unpack_results = pcall, table.pack, table.unpack
xpcall = function(f, handler, ...)
  local results = pack(real_pcall(f, ...))
  if results[1] then return unpack_results(results, 1, results.n) end
  return false, select(2, real_pcall(handler, results[2]))
end
