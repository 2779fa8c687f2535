local function fill(n)
  local d = {}
  for i = 0, n - 1 do
    d["key" .. (i * 7919) % n] = i
  end
  local sum = 0
  for i = 0, n - 1, 3 do
    sum = sum + d["key" .. i]
  end
  for i = 0, n - 1, 2 do
    local k = "key" .. i
    d[k] = d[k] + 5
  end
  for i = 0, n - 1, 5 do
    d["key" .. i] = nil
  end
  local size = 0
  for _, v in pairs(d) do
    size = size + 1
    sum = sum + v
  end
  return size .. " " .. sum
end

print(fill(200000) .. " " .. fill(200000))
