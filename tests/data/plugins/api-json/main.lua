-- json.encode and json.decode, one line per case: the case, "->", what came back.
local function b_then_a()
  local t = {}
  t.b = 1
  t.a = 2
  return t
end
local looped = {}
looped.self = looped

local function raised(f)
  local ok, result = pcall(f)
  return ok and result or ("error: " .. result)
end

local encode_cases = {
  {"b before a", function() return json.encode(b_then_a()) end},
  {"b before a, pretty", function() return json.encode(b_then_a(), true) end},
  {"false is compact", function() return json.encode({1, {}, {k = {}}}, false) end},
  {"nil is compact", function() return json.encode({1, 2}, nil) end},
  {"0 is pretty", function() return json.encode({1, {}, {k = {}}}, 0) end},
  {"no argument", function() return json.encode() end},
  {"a function", function() return json.encode({f = print}) end},
  {"a loop", function() return json.encode(looped) end},
}
for _, c in ipairs(encode_cases) do test.report("encode " .. c[1] .. " -> " .. raised(c[2])) end

local function decoded(text)
  return function()
    local value, err = json.decode(text)
    return test.json(value) .. " | " .. tostring(err)
  end
end
local limit = 2097152
local decode_cases = {
  {"an object", decoded('{"a":[1,2,{"b":null}],"c":1.5}')},
  {"white space around", decoded("  7  ")},
  {"an array never closed", decoded("[1,2")},
  {"two values", decoded("1 2")},
  {"a number for text", decoded(5)},
  {"exactly 2 MiB", function()
    local value, err = json.decode('"' .. string.rep("a", limit - 2) .. '"')
    return #value .. " | " .. tostring(err)
  end},
  {"one byte more", decoded('"' .. string.rep("a", limit - 1) .. '"')},
  {"nested too deeply", decoded(string.rep("[", 300) .. string.rep("]", 300))},
  {"a table", function() return json.decode({}) end},
}
for _, c in ipairs(decode_cases) do test.report("decode " .. c[1] .. " -> " .. raised(c[2])) end
