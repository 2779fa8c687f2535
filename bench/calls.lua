local function scale(x, factor)
  factor = factor or 3
  return x * factor
end

local function total(...)
  local sum = 0
  for _, v in ipairs({...}) do
    sum = sum + v
  end
  return sum
end

local function pick(a, b, ...)
  if a > b then return a end
  return b + select("#", ...)
end

local function run(n)
  local acc = 0
  for i = 0, n - 1 do
    acc = acc + scale(i)
    acc = acc + scale(i, 2)
    acc = acc + total(i, 1, 2)
    acc = acc + pick(i, 7, "x", "y")
    acc = acc % 1000000007
  end
  return acc
end

print(run(500000))
