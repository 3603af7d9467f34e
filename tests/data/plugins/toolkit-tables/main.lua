-- Stored tables: ids() shows the rows a call answers by their ids.
function ids(rows)
  local out = {}
  for i, row in ipairs(rows) do out[i] = tostring(row.id) end
  return table.concat(out, ",")
end

scores = storage.table("scores")
for _, row in ipairs({ { name = "Ann", score = 5 }, { name = "bob", score = 9 }, { name = "Cy" },
                       { name = "Dee", score = 5 }, { name = "Bobby", score = "7" } }) do
  scores:insert(row)
end
