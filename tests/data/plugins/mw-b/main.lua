-- The second middleware in id order: reports every line its middleware sees and every line its
-- chat handler gets (the history read included).
chats.use(function(c) test.report("b sees " .. c.text .. (c.backlog and " (backlog)" or "")) end)
chats.on("chat", function(c) test.report("b hears " .. c.text) end, {backlog = true})
