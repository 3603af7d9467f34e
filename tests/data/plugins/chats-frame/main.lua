-- The frame of the chat and stream functions: the argument is read first, then the permission is
-- checked, then the call is counted. "chat.read" is not declared; "stream.read" is declared and
-- the test approves it or not.
local function outcome(f)
  local ok, result = pcall(f)
  if ok then return "ok " .. type(result) end
  return result
end

local cases = {
  {"get not declared", function() return chats.get() end},
  {"get argument before permission", function() return chats.get(5) end},
  {"count argument", function() return chats.count("recent") end},
  {"authors not declared", function() return chats.authors({}) end},
  {"random not declared", function() return chats.random(nil) end},
  {"list", function() return stream.list() end},
  {"state", function() return stream.state() end},
  {"on not declared", function() return chats.on("chat", function() end) end},
}
for _, c in ipairs(cases) do test.report(c[1] .. ": " .. outcome(c[2])) end
