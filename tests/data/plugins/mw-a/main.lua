-- The first middleware in id order: drops the lines that say "drop me", rewrites "change me" and
-- lets everything else through.
chats.use(function(c)
  if c.text == "drop me" then return false, "not wanted" end
  if c.text == "change me" then return "changed by a" end
end)
