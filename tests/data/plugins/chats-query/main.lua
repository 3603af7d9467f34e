-- The chat functions' answers written as one line of text each, for the test to compare.
function ids(list)
  local out = {}
  for i, line in ipairs(list) do out[i] = line.id end
  return table.concat(out, " ")
end

function get(query) return ids(chats.get(query)) end

function authors(query)
  local out = {}
  for i, a in ipairs(chats.authors(query)) do
    out[i] = a.name .. " " .. a.count .. (a.is_owner and " owner" or "") .. (a.is_mod and " mod" or "") ..
             (a.is_member and " member" or "")
  end
  return table.concat(out, ", ")
end

function empty()
  local one = chats.random()
  return #chats.get() .. " " .. chats.count() .. " " .. #chats.authors() .. " " .. tostring(one) .. " " ..
         #chats.random({count = 3})
end
