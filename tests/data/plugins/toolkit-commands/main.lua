-- Chat commands and chat waits: each run reports how it was called; say() writes a test chat line.
function heard(ctx)
  test.report(ctx.name .. "|" .. ctx.user.name .. "|" .. table.concat(ctx.args, ",") .. "|" .. ctx.rest)
end

function cooling(ctx, left) test.report(ctx.name .. " cooling " .. ctx.user.name .. " " .. left) end

function say(text, author, flags)
  local line = { text = text, author = author }
  for k, v in pairs(flags or {}) do line[k] = v end
  test.__chat(line)
end

function answer(tag)
  return function(chat)
    if chat == nil then test.report(tag .. " nil") else test.report(tag .. " " .. chat.author.name .. ": " .. chat.text) end
  end
end

function listed()
  local out = {}
  for _, c in ipairs(commands.list()) do
    out[#out + 1] = string.format("%s %s %s %s [%s] %s %d", c.name, c.who, tostring(c.cooldown), tostring(c.per_user),
      table.concat(c.aliases, ","), tostring(c.description), c.used)
  end
  return table.concat(out, "; ")
end

-- The error of a toolkit call made from this file, which names this file's line.
function misuse(f, ...)
  local args = table.pack(...)
  local _, err = pcall(function() f(table.unpack(args, 1, args.n)) end)
  return err
end
