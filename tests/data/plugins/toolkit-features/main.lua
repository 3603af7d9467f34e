-- The helpers of the toolkit's stream-feature suites (counters.lua, boards.lua, bets.lua: one per
-- start, each within a plugin's 50 overlay values). Chat replies are caught here, not sent.
replies = {}
local waiting = nil

function youtube.send_chat(text)
  replies[#replies + 1] = text
  if waiting and #replies >= waiting.n then
    local w = waiting
    waiting = nil
    w.fn(w.got())
  end
end

-- Says the lines ({text, spec} each) in order and calls fn with the replies once n came.
function chat_then(lines, n, fn)
  local from = #replies
  waiting = { n = from + n, fn = fn, got = function()
    local out = {}
    for i = from + 1, #replies do out[#out + 1] = replies[i] end
    return out
  end }
  for _, l in ipairs(lines) do test.chat(l[1], l[2]) end
end

-- A callback that ends the async case: done() when fn runs through, done(error) when it raises.
function checked(done, fn)
  return function(...)
    local ok, err = pcall(fn, ...)
    if ok then done() else done(tostring(err)) end
  end
end

function misuse(f, ...)
  local args = table.pack(...)
  local _, err = pcall(function() f(table.unpack(args, 1, args.n)) end)
  return err
end
