-- Timers on the test's clock: the test calls one of these through the console, moves time and
-- looks at what ran.
local function say(text) test.report(text) end
local noop = function() end

function delays()
  local cases = {{"-1", -1}, {"infinity", math.huge}, {"not a number", 0 / 0}, {"86400001", 86400001},
                 {"86400000", 86400000}, {"minus zero", -0.0}, {"the text 20", "20"}}
  for _, c in ipairs(cases) do
    for _, f in ipairs({"after", "every"}) do
      local ok, result = pcall(timer[f], c[2], noop)
      say(f .. " " .. c[1] .. ": " .. (ok and "accepted" or result))
      if ok then timer.cancel(result) end
    end
  end
end

function zero()
  timer.after(0, function() say("zero ran") end)
  say("zero set")
end

function order()
  timer.after(30, function() say("created first, due at 30") end)
  timer.after(10, function() say("created second, due at 10") end)
end

function fraction()
  timer.after(1.9, function() say("1.9 ran") end)
end

function every()
  local n = 0
  every_id = timer.every(10, function() n = n + 1; say("every " .. n) end)
end

function limit()
  for i = 1, 199 do timer.after(1000, noop) end
  timer.after(0, function() say("the one-shot ran") end)
  say("201st: " .. select(2, pcall(timer.after, 1000, noop)))
end

function more()
  local id = timer.after(1000, noop)
  say("after one fired: " .. math.type(id))
  say("then: " .. select(2, pcall(timer.every, 1000, noop)))
  say("cancel " .. tostring(timer.cancel(id)) .. ", again " .. tostring(timer.cancel(id)))
  say("after a cancel: " .. math.type(timer.every(1000, noop)))
end

function forever()
  timer.after(5, function() say("looping"); while true do end end)
  timer.after(5, function() say("the next timer ran") end)
end

function cancels()
  local repeating, once
  repeating = timer.every(50, function() say("every cancels itself: " .. tostring(timer.cancel(repeating))) end)
  once = timer.after(50, function() say("after cancels itself: " .. tostring(timer.cancel(once))) end)
  say("a handler's id: " .. tostring(timer.cancel(test.on("x", noop))))
end

function failing()
  local n = 0
  timer.every(50, function() n = n + 1; if n == 1 then error("first run fails") end; say("run " .. n) end)
end
