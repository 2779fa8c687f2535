local function make_text(n)
  local x = 12345
  local words = {}
  for i = 1, n do
    x = (x * 1103515245 + 12345) % 2147483648
    local k = (x >> 12) % 2000
    words[i] = "w" .. (k * k // 2000)
  end
  return table.concat(words, " ")
end

local counts, distinct = {}, 0
for w in make_text(500000):gmatch("[^ ]+") do
  if counts[w] then
    counts[w] = counts[w] + 1
  else
    counts[w] = 1
    distinct = distinct + 1
  end
end
local ranked = {}
for w in pairs(counts) do ranked[#ranked + 1] = w end
table.sort(ranked, function(a, b)
  if counts[a] ~= counts[b] then return counts[a] > counts[b] end
  return a < b
end)
local top = {}
for i = 1, 10 do
  top[#top + 1] = ranked[i] .. " " .. counts[ranked[i]]
end
print(distinct .. " " .. table.concat(top, " "))
