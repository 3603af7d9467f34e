-- Counters and queues.
local mod = { mod = true }
function find_clock(t) return type(t) == "string" and t:find("^%d+:%d%d:%d%d$") ~= nil end

-- ---- counters ----

test.case("a counter's name is a value name", function()
  test.equal(misuse(counter.create, "1x"),
    "main.lua:36: counter.create: the name is a letter, then up to 31 letters, digits or _ (like \"deaths\")")
  test.expect(misuse(counter.create, string.rep("a", 33)) ~= nil)
  test.equal(counter.create(string.rep("a", 32), { save = false }):get(), 0)
end)

test.case("a counter adds, sets and resets to its start", function()
  local c = counter.create("laps", { start = 3, save = false })
  local heard = {}
  c:on_change(function(v) heard[#heard + 1] = v end)
  test.equal({ c:add(), c:add(2), c:add(0 / 0), c:set("x"), c:set(7), c:reset() }, { 4, 6, 7, 0, 7, 3 })
  test.equal(heard, { 4, 6, 7, 0, 7, 3 })
  test.equal(c.value, 3)
end)

test.async("a viewer's !deaths only hears the value; a moderator changes it", function(done)
  local c = counter.create("deaths", { command = "deaths", cooldown = 0 })
  chat_then({ { "!deaths 5" }, { "!deaths +2", mod }, { "!deaths -", mod }, { "!deaths 10", mod }, { "!deaths -3", mod },
              { "!deaths reset", mod }, { "!deaths what", mod } }, 7,
    checked(done, function(got)
      test.equal(got, { "deaths: 0", "deaths: 2", "deaths: 1", "deaths: 10", "deaths: 7", "deaths: 0", "deaths: 0" })
      test.equal(c:get(), 0)
    end))
end)

test.case("a saved counter comes back", function()
  counter.create("kept"):set(41)
  test.equal(storage.get("counter:kept"), 41)
  test.equal(counter.create("kept"):add(), 42)
  test.equal(counter.create("unsaved", { save = false }):add(), 1)
  test.equal(storage.get("counter:unsaved"), nil)
end)

-- ---- queues ----

test.async("a full queue says so", function(done)
  local q = queue.create("draw", { max = 2 })
  chat_then({ { "!join" }, { "!join", { author = "Ann" } }, { "!join", { author = "Bo" } } }, 3,
    checked(done, function(got)
      test.equal(got, { "@Tester is #1 in the draw queue", "@Ann is #2 in the draw queue", "The draw queue is full" })
      test.equal(q:size(), 2)
      test.equal(q:list()[2].name, "@Ann")
    end))
end)

test.async("leaving the queue, and a leave by a stranger says nothing", function(done)
  local q = queue.create("line", { title = "Line", save = false, join = "in", leave = "out" })
  chat_then({ { "!in" }, { "!out", { author = "Nobody" } }, { "!out" }, { "!in", { author = "Cy" } } }, 3,
    checked(done, function(got)
      test.equal(got, { "@Tester is #1 in the Line queue", "@Tester left the Line queue", "@Cy is #1 in the Line queue" })
      test.equal(q:size(), 1)
    end))
end)

test.case("a queue hands out its viewers in order", function()
  local q = queue.create("picks", { save = false })
  test.equal({ q:join("Ann"), q:join("@Bo"), q:join({ id = "UCcy", name = "Cy" }) }, { 1, 2, 3 })
  test.equal({ q:join("ann") }, { nil, "already", 1 })
  test.equal(q:position({ id = "UCcy", name = "Cy" }), 3)
  test.equal(q:position("nobody"), nil)
  local changes = 0
  q:on_change(function(list) changes = #list end)
  test.equal(q:peek(2)[2].name, "@Bo")
  test.equal(q:next().name, "Ann")
  test.equal(changes, 2)
  test.equal(q:remove(2).name, "Cy")
  test.equal(q:remove(5), nil)
  test.equal({ q:leave("bo"), q:leave("bo") }, { true, false })
  q:join("Dee")
  q:clear()
  test.equal({ q:size(), changes }, { 0, 0 })
end)

test.case("a queue's max lies between 1 and 500", function()
  local q = queue.create("one", { max = 0, save = false })
  test.equal({ q:join("a"), q:join("b") }, { 1, nil, "full" })
  local big = queue.create("big", { max = 1 / 0, save = false })
  test.equal(big:join("a"), 1)
end)

test.case("a saved queue comes back", function()
  local q = queue.create("kept_q")
  q:join("Ann")
  test.equal(storage.get("queue:kept_q")[1].id, "ann")
  test.equal(queue.create("kept_q"):list()[1].name, "Ann")
end)

-- ---- numbers past the largest ----

test.case("a count past the largest numbers stays a number", function()
  local c = counter.create("huge", { save = false })
  c:set(math.maxinteger)
  test.expect(c:add(1) > 0, "a whole count past the integers' range goes on as a float")
  c:set(1e308)
  test.equal({ c:add(1e308), overlay.get("huge") }, { 1e308, 1e308 }, "past the largest float it stays")
  test.equal(c:add(-1e308), 0.0)
end)

test.case("a countdown longer than a clock can show still counts", function()
  local d = countdown.create("long", 1e300, { dashboard = false })
  test.expect(d:left() > 0 and d:left() < 1 / 0)
  d:add(1e308)
  d:add(1e308)
  test.expect(d:left() < 1 / 0)
  test.expect(find_clock(overlay.get("long")), "a clock text, not " .. tostring(overlay.get("long")))
  d:start()
  d:add(1e308)
  test.expect(find_clock(overlay.get("long")))
  d:reset(1e300)
  test.expect(find_clock(overlay.get("long")) and not d:running())
  d:reset(90)
  test.equal(overlay.get("long"), "1:30")
end)

test.case("a change the storage can't keep still reaches the listeners", function()
  local c = counter.create("full")
  local heard
  c:on_change(function(v) heard = v end)
  -- The largest filler the storage takes: a value nine digits longer no longer fits.
  local low, high = 0, 1024 * 1024
  while low < high do
    local mid = (low + high + 1) // 2
    if pcall(storage.set, "filler", string.rep("x", mid)) then low = mid else high = mid - 1 end
  end
  storage.set("filler", string.rep("x", low))
  local ok, err = pcall(c.add, c, 123456789)
  storage.delete("filler")
  test.equal({ ok, heard, overlay.get("full") }, { false, 123456789, 123456789 })
  test.expect(tostring(err):find("storage is full", 1, true), tostring(err))
end)
