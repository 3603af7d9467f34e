-- Rate limits: a call's answers as one text, and many keys at once.
function answers(...)
  local t = table.pack(...)
  for i = 1, t.n do t[i] = tostring(t[i]) end
  return table.concat(t, " ")
end

function fill(n)
  for i = 1, n do rate.limit("filler" .. i, 1) end
end
