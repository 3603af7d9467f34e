// The five built-in plugin templates: each one's plugin.json and main.lua.
#include "plugins/scaffold.hpp"

namespace hx::plugins {

namespace {

// The "lua" delimiter keeps each raw string open until )lua" appears. Script text such as
// "user(s)" holds a parenthesis followed by a quote, which would end a plain raw string early. The
// JSON starts right after the opening parenthesis, so there is no blank first line.
constexpr std::string_view kBlankJson = R"lua({
  "id": "blank",
  "name": "Blank",
  "version": "0.1.0",
  "description": "A starting point: logs every chat message.",
  "main": "main.lua",
  "api": 1,
  "permissions": ["chat.read"]
}
)lua";

// The code outside the handler runs once at start; the function given to chats.on then runs for
// each new message. {{name}} stands in a Lua line comment, so the text put there has to stay on
// one line, or its rest would be read as code.
constexpr std::string_view kBlankLua = R"lua(-- {{name}}
-- Runs once when the plugin starts; everything else happens in the handlers it registers.

log.info("hello from", plugin.name, "v" .. plugin.version)

-- Every new chat message, on the plugin's console.
chats.on(Event.NewChat, function(msg)
  log.info(msg.author.name .. ": " .. msg.text)
end)

-- More to try:
-- chats.on(Event.SuperChat, fn)                  runs fn for every Super Chat
-- chats.use(fn)                                  chat middleware: returning false blocks a message
-- ui.notify({ title = "Hi", message = "..." })   pops up a notification
-- dashboard.section({ id = "box", title = "My box" })   adds a box to the Dashboard
-- window.create({ key = "main", title = "My window" })  opens a window of its own
-- storage.get(key) / storage.set(key, value)     keeps data between runs
-- Each of these needs its permission: add it to "permissions" in plugin.json.
-- The whole API, with notes, is in .halvetrix/halvetrix.d.lua.
)lua";

// Each permission answers to a call in the script: chat.middleware to chats.use, ui.dashboard to
// dashboard.section and storage to storage.get and storage.set. A call added to the script may
// need an entry here too.
constexpr std::string_view kBlockUsersJson = R"lua({
  "id": "block-users",
  "name": "Block users",
  "version": "0.1.0",
  "description": "Hides chat from the people on your block list. Adds a box to the Dashboard to manage the list.",
  "main": "main.lua",
  "api": 1,
  "permissions": ["chat.middleware", "ui.dashboard", "storage"]
}
)lua";

// The list holds names already passed through clean, and is_blocked cleans the name it is given,
// so both sides compare in one form. Trimming comes before removing "@", as the pattern only
// matches at the very start. add refuses empty names and duplicates, so remove can stop at its
// first match. render is declared before remove because remove calls it; without that line Lua
// would look for a global of that name. Each accepted name also raises input_key, so the field's
// key goes from "username-1" to "username-2".
constexpr std::string_view kBlockUsersLua = R"lua(-- {{name}}: hides chat from the people on your block list.

-- The blocked names, lower-case and without a leading "@".
local blocked = storage.get("blocked", {})
local input_key = 1

-- "  @SomeOne " becomes "someone".
local function clean(name)
  name = tostring(name or "")
  name = name:match("^%s*(.-)%s*$")
  name = name:gsub("^@", "", 1)
  return name:lower()
end

local function is_blocked(name)
  local wanted = clean(name)
  for _, n in ipairs(blocked) do
    if n == wanted then return true end
  end
  return false
end

-- Middleware: false hides the message, with a reason for the console.
chats.use(function(msg)
  if is_blocked(msg.author.name) then return false, "on the block list" end
  return true
end)

local section = dashboard.section({ id = "blocklist", title = "Blocked users" })

local render

local function add(name)
  local n = clean(name)
  if n == "" then return end
  if not is_blocked(n) then
    table.insert(blocked, n)
    storage.set("blocked", blocked)
    log.info("blocked @" .. n)
  end
end

local function remove(name)
  for i, n in ipairs(blocked) do
    if n == name then
      table.remove(blocked, i)
      storage.set("blocked", blocked)
      log.info("unblocked @" .. name)
      break
    end
  end
  render()
end

render = function()
  local rows = {}
  for _, n in ipairs(blocked) do
    table.insert(rows, ui.row({ children = {
      ui.text("@" .. n, { mono = true }),
      ui.spacer(),
      ui.button("Unblock", function() remove(n) end, { variant = "ghost", icon = "trash" }),
    } }))
  end
  if #rows == 0 then rows = { ui.text("Nobody is blocked yet.", { muted = true }) } end
  section:render(ui.column({ gap = 8, children = {
    ui.row({ gap = 8, children = {
      ui.input({ key = "username-" .. input_key, name = "username",
                 placeholder = "Username to block, like @spammer", grow = true,
                 on_submit = function(value)
                   if clean(value) ~= "" then
                     add(value)
                     input_key = input_key + 1
                   end
                   render()
                 end }),
      ui.button("Block", nil, { variant = "primary", icon = "plus", submit = true }),
    } }),
    ui.list({ children = rows }),
  } }))
end

render()
log.info("blocking " .. #blocked .. " user(s)")
)lua";

// There is no storage permission because the script keeps its drawn names in memory only: a
// restart of the plugin begins with everyone in the draw again.
constexpr std::string_view kRandomChatJson = R"lua({
  "id": "random-chat",
  "name": "Pick a random chatter",
  "version": "0.1.0",
  "description": "Draws a random viewer from recent chat, one entry per person: handy for giveaways.",
  "main": "main.lua",
  "api": 1,
  "permissions": ["chat.read", "ui.dashboard", "ui.modal", "ui.notify"]
}
)lua";

// The minutes field holds text, so draw converts it: "5" gives since = 300 seconds, and text that
// is no number falls back to 10 minutes. Each winner's name goes into drawn, which the next call
// passes as exclude, so "Pick again" leaves out earlier winners until "Start over" empties the
// list. When nobody is found, draw returns before changing drawn or last. It ends with render
// because the last pick, the count and the disabled state of "Start over" are worked out only
// there.
constexpr std::string_view kRandomChatLua = R"lua(-- {{name}}: draws a random viewer from recent chat, for giveaways.

local drawn = {}      -- the names already drawn, lower-case, without "@"
local last = nil      -- the last winner's message
local minutes = "10"
local members = false

local section = dashboard.section({ id = "picker", title = "Random chatter" })
local render, draw

draw = function()
  local m = tonumber(minutes) or 10
  local winner = chats.random({ since = m * 60, kind = "text", members_only = members, exclude = drawn })
  if not winner then
    ui.notify({ title = "Nobody to pick", level = "warning",
                message = "Nobody new has chatted in the last " .. m .. " minute(s)." })
    return
  end
  local name = tostring(winner.author.name):gsub("^@", "", 1):lower()
  table.insert(drawn, name)
  last = { name = name, text = winner.text }
  ui.modal({
    title = "And the winner is…",
    content = ui.column({ children = {
      ui.heading(name),
      ui.text(winner.text, { muted = true }),
    } }),
    buttons = {
      { id = "close", label = "Close" },
      { id = "again", label = "Pick again", primary = true },
    },
    on_result = function(result)
      if result and result.button == "again" then draw() end
    end,
  })
  render()
end

render = function()
  local children = {
    ui.input({ name = "minutes", label = "Minutes of chat to draw from", value = minutes,
               on_change = function(v) minutes = v end }),
    ui.checkbox({ name = "members", label = "Members only", checked = members,
                  on_change = function(v) members = v and true or false end }),
    ui.row({ gap = 8, children = {
      ui.button("Pick a random chatter", draw, { variant = "primary", icon = "dice" }),
      ui.button("Start over", function()
        drawn = {}
        last = nil
        render()
      end, { variant = "ghost", disabled = #drawn == 0 }),
    } }),
  }
  if last then
    table.insert(children, ui.text("Last pick: " .. last.name .. " (" .. #drawn .. " drawn so far)", { muted = true }))
  end
  section:render(ui.column({ gap = 8, children = children }))
end

render()
)lua";

// chat.read covers the four chats.on handlers, ui.notify the pop-up and sounds the call to
// sounds.play. The sound is chosen by editing SOUND in the script, so neither a Dashboard box nor
// storage is asked for.
constexpr std::string_view kSuperChatJson = R"lua({
  "id": "super-chat-notifier",
  "name": "Super Chat notifier",
  "version": "0.1.0",
  "description": "A notification and a sound for every Super Chat, new member and gifted membership.",
  "main": "main.lua",
  "api": 1,
  "permissions": ["chat.read", "ui.notify", "sounds"]
}
)lua";

// All four handlers go through announce, which shows the message text, else the headline, else an
// empty string. The phrases begin with a space because they are joined straight onto the author's
// name. The "or" fallbacks are needed since joining nil to a string is an error in Lua: a gift
// without a count reads " gifted 1 membership(s)". Super Chats and stickers take the default level
// "success", the other two pass "info".
constexpr std::string_view kSuperChatLua = R"lua(-- {{name}}: a notification and a sound for every Super Chat, member and gift.

-- The sound to play from your sound library (nil: silent).
local SOUND = "Coin"

local function announce(msg, phrase, level)
  local message = msg.text
  if message == nil or message == "" then message = msg.headline or "" end
  ui.notify({ title = msg.author.name .. phrase, message = message, level = level or "success", duration = 8000 })
  if SOUND then sounds.play(SOUND) end
end

chats.on(Event.SuperChat, function(msg)
  announce(msg, " sent " .. (msg.amount_text or "a Super Chat"))
end)

chats.on(Event.SuperSticker, function(msg)
  announce(msg, " sent a Super Sticker " .. (msg.amount_text or ""))
end)

chats.on(Event.Member, function(msg)
  announce(msg, " just became a member", "info")
end)

chats.on(Event.Gift, function(msg)
  announce(msg, " gifted " .. (msg.count or 1) .. " membership(s)", "info")
end)
)lua";

// chat.read serves both the NewChat handler and chats.get, and ui.window serves window.create.
constexpr std::string_view kWindowDemoJson = R"lua({
  "id": "window-demo",
  "name": "Chat window",
  "version": "0.1.0",
  "description": "Opens its own window with a live message counter and the latest chat.",
  "main": "main.lua",
  "api": 1,
  "permissions": ["chat.read", "ui.window"]
}
)lua";

// seen counts the messages that arrive while the plugin runs, whereas the list comes from
// chats.get, at most 15 at a time, so the two numbers needn't agree. The last redraw fills the
// window before the first message arrives; after that each message draws the whole content again.
constexpr std::string_view kWindowDemoLua = R"lua(-- {{name}}: a window of its own with a live chat counter and the latest messages.

local win = window.create({ key = "chat-counter", title = "Chat counter", width = 360, height = 480 })
local seen = 0

local function redraw()
  win:render(ui.column({ gap = 8, padding = 12, children = {
    ui.heading("Messages seen: " .. seen),
    ui.chat({ messages = chats.get({ limit = 15 }), compact = true, max_height = 360 }),
  } }))
end

chats.on(Event.NewChat, function()
  seen = seen + 1
  redraw()
end)

redraw()
)lua";

// Each row follows the field order of PluginTemplate: id, title, blurb, plugin.json, main.lua. All
// five are string views, so swapped entries would still compile. The id and title repeat the "id"
// and "name" inside the row's JSON and have to be changed together with them; the blurb is worded
// apart from the JSON's description.
constexpr PluginTemplate kTemplates[] = {
    {"blank", "Blank", "A tiny plugin that logs every chat message. Start here.", kBlankJson, kBlankLua},
    {"block-users", "Block users",
     "Middleware that hides chat from people you list, with a box on the Dashboard to add and remove them.",
     kBlockUsersJson, kBlockUsersLua},
    {"random-chat", "Pick a random chatter",
     "A Dashboard button that draws a random viewer from recent chat, for giveaways.", kRandomChatJson,
     kRandomChatLua},
    {"super-chat-notifier", "Super Chat notifier", "A notification and a sound for every Super Chat, member and gift.",
     kSuperChatJson, kSuperChatLua},
    {"window-demo", "Chat window", "Opens its own window with a live chat counter and the latest messages.",
     kWindowDemoJson, kWindowDemoLua},
};

}  // namespace

// The span points at a constant table that lives as long as the program, so callers may keep it
// and the views in it. Its length comes from the array, so a new row needs no count changed.
std::span<const PluginTemplate> plugin_templates() { return kTemplates; }

}  // namespace hx::plugins
