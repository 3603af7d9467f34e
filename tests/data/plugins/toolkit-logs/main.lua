-- Dumps, console tables and CSV over rows made here.
function rows(n)
  local out = {}
  for i = 1, n do out[i] = { n = i, name = "viewer " .. i } end
  return out
end

-- The decoded rows, each as its cells joined by "|" ("<nil>" for a missing one).
function decoded(text, options, names)
  local out = {}
  for _, row in ipairs(csv.decode(text, options)) do
    local cells = {}
    for i, name in ipairs(names or {}) do cells[i] = row[name] == nil and "<nil>" or row[name] end
    if names == nil then cells = row end
    out[#out + 1] = table.concat(cells, "|")
  end
  return #out .. ": " .. table.concat(out, " / ")
end
