-- Lua has no big integers: numbers are arrays of base-10^7 limbs, least
-- significant first, with schoolbook addition and multiplication.
local BASE = 10000000

local function mul_small(a, m)
  local r, carry = {}, 0
  for i = 1, #a do
    local v = a[i] * m + carry
    r[i] = v % BASE
    carry = v // BASE
  end
  while carry > 0 do
    r[#r + 1] = carry % BASE
    carry = carry // BASE
  end
  return r
end

local function add(a, b)
  if #a < #b then a, b = b, a end
  local r, carry = {}, 0
  for i = 1, #a do
    local v = a[i] + (b[i] or 0) + carry
    if v >= BASE then
      r[i] = v - BASE
      carry = 1
    else
      r[i] = v
      carry = 0
    end
  end
  if carry > 0 then r[#r + 1] = carry end
  return r
end

local function mul(a, b)
  local r = {}
  for i = 1, #a + #b do r[i] = 0 end
  for i = 1, #a do
    local carry, ai = 0, a[i]
    for j = 1, #b do
      local v = r[i + j - 1] + ai * b[j] + carry
      r[i + j - 1] = v % BASE
      carry = v // BASE
    end
    r[i + #b] = r[i + #b] + carry
  end
  while #r > 1 and r[#r] == 0 do r[#r] = nil end
  return r
end

local function tostr(a)
  local parts = {tostring(a[#a])}
  for i = #a - 1, 1, -1 do
    parts[#parts + 1] = string.format("%07d", a[i])
  end
  return table.concat(parts)
end

local function factorial(n)
  local f = {1}
  for i = 2, n do
    f = mul_small(f, i)
  end
  return f
end

local function fibonacci(n)
  local a, b = {0}, {1}
  for _ = 1, n do
    a, b = b, add(a, b)
  end
  return a
end

local function digits(n)
  local s = tostr(n)
  local sum = 0
  for i = 1, #s do
    sum = sum + s:byte(i) - 48
  end
  return #s .. ":" .. sum
end

local f = factorial(5000)
local g = fibonacci(30000)
print(digits(f) .. " " .. digits(g) .. " " .. digits(mul(f, g)))
