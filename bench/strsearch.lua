-- Lua has no backward search: the record start is found by stepping back.
local function build(n)
  local parts = {}
  for i = 0, n - 1 do
    parts[#parts + 1] = "id=" .. i .. " name=user" .. (i * 31) % 1000 .. " score=" .. (i * 17) % 101 .. ";"
  end
  return table.concat(parts)
end

local function count(s, needle)
  local n = 0
  local at = s:find(needle, 1, true)
  while at do
    n = n + 1
    at = s:find(needle, at + 1, true)
  end
  return n
end

local function sum_ids(s, needle)
  local sum = 0
  local at = s:find(needle, 1, true)
  while at do
    local start = at
    while s:sub(start, start + 2) ~= "id=" do start = start - 1 end
    start = start + 3
    local stop = s:find(" ", start, true) - 1
    sum = sum + tonumber(s:sub(start, stop))
    at = s:find(needle, at + 1, true)
  end
  return sum
end

local s = build(200000)
print(#s .. " " .. count(s, "user7") .. " " .. count(s, "score=100;") .. " " ..
      count(s, "zzz") .. " " .. sum_ids(s, "=user123 "))
