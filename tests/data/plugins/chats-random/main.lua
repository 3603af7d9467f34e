-- Draws as a giveaway would: who was picked, in the order of the picks ("id:name", joined by "|").
function pick(query)
  local picked = chats.random(query)
  if picked == nil then return "nil" end
  if picked.id then return "one " .. picked.id .. " " .. picked.author.name end
  local out = {}
  for i, line in ipairs(picked) do out[i] = line.id .. ":" .. line.author.name end
  return table.concat(out, "|")
end
