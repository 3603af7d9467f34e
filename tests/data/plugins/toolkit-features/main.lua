-- Counters, queues, leaderboards, redeems and predictions as a plugin uses them, as one suite for
-- the toolkit's own test runner. Replies to chat are caught here instead of reaching YouTube.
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

local mod = { mod = true }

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

-- ---- leaderboards ----

test.case("equal scores rank by name", function()
  local b = leaderboard.create("chatters", { size = 2, save = false })
  b:add("Cy", 5)
  b:add("Ann", 5)
  b:add("Bo", 9)
  test.equal(b:add("Bo", "x"), 10)
  local top = b:top()
  test.equal({ top[1].name, top[2].name, #top }, { "Bo", "Ann", 2 })
  test.equal({ b:rank("cy"), b:rank("nobody"), b:get("ann"), b:get("nobody") }, { 3, nil, 5, 0 })
  test.equal(#b:top(10), 3)
  test.equal({ b:set("Ann", 1), b:rank("Ann") }, { 1, 3 })
end)

test.case("a chat author renames its entry, a typed name doesn't", function()
  local b = leaderboard.create("names", { save = false })
  b:add({ id = "UCann", name = "Ann" })
  b:add({ id = "UCann", name = "Annie" }, 2)
  test.equal(b:top()[1], { id = "ucann", name = "Annie", score = 3, rank = 1 })
  b:add("ucann")
  test.equal(b:top()[1].name, "Annie")
end)

test.case("a board shows its first five places as overlay values", function()
  local b = leaderboard.create("board", { save = false })
  b:add("Ann", 3)
  test.equal({ overlay.get("board_1_name"), overlay.get("board_1_score"), overlay.get("board_2_name") }, { "Ann", 3, "" })
  b:reset()
  test.equal(b:top(), {})
  test.equal(overlay.get("board_1_name"), "")
end)

-- ---- redeems ----

local function give(name, n) points.set(name, n) end
-- The author of the test chat's lines, as its commands see it.
local tester = { id = "UCtesttester", name = "@Tester" }

test.case("a redeem is named, costs whole points and has its function", function()
  test.equal(misuse(redeems.add, { name = "bad name", cost = 1, on_redeem = print }),
    "main.lua:36: redeems.add: a redeem's name is 1-30 letters, digits, _ or -")
  test.equal(misuse(redeems.add, { name = "hat", cost = 1.5, on_redeem = print }),
    "main.lua:36: redeems.add: cost is a whole number of points")
  test.equal(misuse(redeems.add, { name = "hat", cost = -1, on_redeem = print }),
    "main.lua:36: redeems.add: cost is a whole number of points")
  test.equal(misuse(redeems.add, { name = "hat", cost = 1 / 0, on_redeem = print }),
    "main.lua:36: redeems.add: cost is a whole number of points")
  test.equal(misuse(redeems.add, { name = "hat", cost = 1 }), "main.lua:36: redeems.add: on_redeem = function(ctx) … end")
end)

test.case("redeems list by cost, and one goes", function()
  redeems.add({ name = "Hydrate", cost = 50, description = "drink", on_redeem = function() end })
  redeems.add({ name = "alpha", cost = 50, on_redeem = function() end })
  redeems.add({ name = "cheap", cost = 0, cooldown = 2, on_redeem = function() end })
  local names = {}
  for i, r in ipairs(redeems.list()) do names[i] = r.name .. ":" .. r.cost end
  test.equal(names, { "cheap:0", "alpha:50", "hydrate:50" })
  test.equal(redeems.list()[3], { name = "hydrate", cost = 50, cooldown = 0, per_user = 0, description = "drink", used = 0 })
  test.equal({ redeems.remove("ALPHA"), redeems.remove("alpha") }, { true, false })
  test.equal(#redeems.list(), 2)
end)

test.async("a redeem that declines costs nothing in the end", function(done)
  give(tester, 100)
  local seen
  redeems.add({ name = "shout", cost = 30, on_redeem = function(ctx)
    seen = ctx.text .. "|" .. ctx.balance
    return false
  end })
  redeems.add({ name = "boom", cost = 20, on_redeem = function() error("no fuse") end })
  redeems.add({ name = "pay", cost = 60, on_redeem = function(ctx) ctx.reply("thanks " .. ctx.balance) end })
  chat_then({ { "!redeem shout  loud   words" }, { "!redeem boom" }, { "!redeem nothing" }, { "!redeem pay" },
              { "!redeem pay" } }, 3,
    checked(done, function(got)
      test.equal(seen, "loud words|70")
      test.equal(got[1], "No redeem called nothing. Try: boom (20), cheap (0), hydrate (50), pay (60), shout (30)")
      test.equal(got[2], "thanks 40")
      test.equal(got[3], "@Tester: pay costs 60 points, you have 40")
      test.equal(points.get(tester), 40)
      test.equal(redeems.list()[1].used, 0)
    end))
end)

-- ---- predictions ----

test.case("a prediction pays the winners their share of the pot", function()
  give("Ann", 500)
  give("Bo", 500)
  give("Cy", 500)
  test.equal(misuse(predictions.start, { outcomes = { "only" } }), "main.lua:36: predictions.start: 2 to 6 outcomes")
  local p = predictions.start({ question = "Who?", outcomes = { "A", "B", "C" } })
  test.equal(misuse(predictions.start, {}),
    "main.lua:36: predictions.start: one prediction at a time (resolve or cancel the last one)")
  test.equal({ p:bet("Ann", 1, 100), p:bet("Bo", 2, 300), p:bet("Cy", "2", 99.9) }, { 100, 300, 99 })
  test.equal({ p:bet("Cy", 2, 1) }, { 100 })
  test.equal({ p:bet("Ann", 2, 5) }, { nil, "you already bet on A" })
  test.equal({ p:bet("Ann", 7, 5) }, { nil, "pick 1 to 3" })
  test.equal({ p:bet("Ann", 1, 0) }, { nil, "bet 1 to 1000000" })
  test.equal({ p:bet("Dee", 1, 5) }, { nil, "not enough points" })
  test.equal(overlay.get("prediction_2_percent"), 80)
  test.equal(overlay.get("prediction_4_label"), "")
  test.equal(misuse(p.resolve, p, 4), "main.lua:36: resolve: an outcome from 1 to 3")
  test.equal(p:resolve(2), true)
  test.equal({ points.get("Ann"), points.get("Bo"), points.get("Cy") }, { 400, 575, 525 })
  test.equal(p:status(), { question = "Who?", status = "resolved", total = 500, winner = 2, outcomes = {
    { label = "A", points = 100, people = 1 }, { label = "B", points = 400, people = 2 },
    { label = "C", points = 0, people = 0 } } })
  test.equal(overlay.get("prediction_status"), "Winner: B")
  test.equal({ p:resolve(1), p:cancel(), p:lock() }, { false, false, false })
  test.equal({ p:bet("Ann", 1, 5) }, { nil, "bets are closed" })
end)

test.case("a cancelled prediction gives every bet back", function()
  give("Ann", 50)
  local p = predictions.start({})
  test.equal(predictions.current(), p)
  p:bet("Ann", 1, 20)
  test.equal({ p:lock(), p:lock() }, { true, false })
  test.equal(overlay.get("prediction_status"), "Bets are closed")
  test.equal(p:cancel(), true)
  test.equal(points.get("Ann"), 50)
  test.equal(overlay.get("prediction_status"), "Cancelled")
end)

test.case("a payout over the wallet's limit leaves the others paid", function()
  give("Ann", 1000000000)
  give("Bo", 10)
  local p = predictions.start({ max = 1000000000 })
  p:bet("Ann", 1, 1000000000)
  p:bet("Bo", 2, 10)
  -- Ann would get 1,000,000,010 back: more than one change may move.
  give("Cy", 10)
  p:bet("Cy", 1, 10)
  test.equal(p:resolve(1), true)
  test.equal({ points.get("Ann"), points.get("Cy") }, { 0, 10 })
end)

test.async("viewers bet in chat", function(done)
  give(tester, 100)
  local p = predictions.start({ question = "Rain?", min = 5, max = 50 })
  -- Refused bets don't count as uses; a bet that went through holds the viewer's next for 1 s.
  chat_then({ { "!bet" }, { "!bet 1 500" }, { "!bet 3 5" }, { "!bet 1 10" }, { "!bet 1 10" }, { "!redeem" } }, 5,
    checked(done, function(got)
      test.equal(got, { "@Tester: pick 1 to 2", "@Tester: bet 5 to 50", "@Tester: pick 1 to 2", "@Tester has 10 on Yes",
                        "Redeems: boom (20), cheap (0), hydrate (50), pay (60), shout (30)" })
      test.equal(p:status().total, 10)
      p:cancel()
    end))
end)

test.case("a long question shows its first 500 characters on the overlays", function()
  local p = predictions.start({ question = string.rep("é", 600) })
  test.equal(utf8.len(overlay.get("prediction_question")), 500)
  test.equal(#p:status().question, 1200)
  p:cancel()
end)
