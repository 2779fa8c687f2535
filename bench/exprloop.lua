local function braced(n)
  local total = 0
  for i = 0, n - 1 do
    total = (total + i * 3 - 1) % 1000003 + math.floor(2 ^ 4)
  end
  return total
end

local function unbraced(n)
  local total = 0
  for i = 0, n - 1 do
    total = load("return (" .. total .. " + " .. i .. " * 3 - 1) % 1000003 + math.floor(2 ^ 4)")()
  end
  return total
end

print(braced(1000000) .. " " .. unbraced(100000))
