-- Redeems and predictions: points taken and paid out.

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
  test.equal({ p:bet("Dee", 1, 5) }, { nil, "not enough points (Dee has 0)" })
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

test.case("a bet the wallet refuses to take is refused with its reason", function()
  give("Ann", 100)
  local p = predictions.start({ min = -5, max = 10000000000 })
  test.equal({ p:bet("Ann", 1, -2) }, { nil, "points.take takes a positive number" })
  test.equal({ p:bet("Ann", 1, 2000000000) }, { nil, "points are whole numbers" })
  test.equal({ p:bet("Ann", 1, 10) }, { 10 })
  test.equal(p:status().total, 10)
  p:cancel()
end)
