-- The watched streams as a plugin reads them.
function streams()
  local out = {}
  for i, s in ipairs(stream.list()) do out[i] = json.encode(s) end
  return #out .. " " .. table.concat(out, " ")
end

function totals() return json.encode(stream.state()) end
