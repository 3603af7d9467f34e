-- Each table's on() rule for event names: table, name given, and a label for the report.
local cases = {
  {"chats", "chat"}, {"chats", "chat.member"}, {"chats", "super_chat"}, {"chats", "chatter"},
  {"stream", "start"}, {"stream", "stream.start"},
  {"obs", "obs."}, {"obs", "scene"},
  {"history", "recorded"}, {"history", "history.recorded"},
  {"events", "superchat"}, {"events", "events.superchat"},
  {"points", "change"}, {"goals", "goals.change"}, {"donations", ""},
  {"bus", string.rep("b", 60), "60 letters"}, {"bus", string.rep("b", 61), "61 letters"},
  {"bus", "raid!"}, {"bus", "a b"}, {"bus", ""}, {"bus", "raid"},
}
for _, c in ipairs(cases) do
  local label = c[1] .. ".on(" .. (c[3] or ('"' .. c[2] .. '"')) .. ")"
  local ok, result = pcall(_G[c[1]].on, c[2], function() test.report("heard " .. label) end)
  test.report(label .. (ok and " registered" or (": " .. result)))
end

function backlog()
  chats.on("chat", function(c) test.report("new lines only: " .. c.text) end)
  chats.on("chat", function(c) test.report("with backlog: " .. c.text) end, {backlog = true})
  chats.on("chat", function(c) test.report("backlog given as text: " .. c.text) end, {backlog = "yes"})
end

function ids()
  local bus_id = bus.on("raid", function() end)
  test.report("chats.off(a bus id): " .. tostring(chats.off(bus_id)) .. ", again " .. tostring(chats.off(bus_id)))
  test.report("stream.off(a timer id): " .. tostring(stream.off(timer.after(1000, function() end))))
end
