local function run(n)
  local len, ints, fracs, is_int, is_double = 0, 0, 0, 0, 0
  for i = 1, n do
    local v = (i * 7919) % 100003
    local f = v / 7.0
    local line = string.format("%d|%x|%.3f|%.4e|k%d", v, v, f, f * 1000, v)
    len = len + #line
    local a, b, c, d, e = line:match("^(%d+)|(%x+)|([^|]+)|([^|]+)|k(%d+)$")
    ints = ints + tonumber(a) + tonumber(b, 16) + tonumber(e)
    fracs = fracs + math.floor(tonumber(c) * 1000 + 0.5) + math.floor(tonumber(d) + 0.5)
    for field in line:gmatch("[^|]+") do
      local num = tonumber(field)
      if math.type(num) == "integer" then
        is_int = is_int + 1
      end
      if num then
        is_double = is_double + 1
      end
    end
  end
  return string.format("%d %d %d %d %d", len, ints, fracs, is_int, is_double)
end

print(run(100000))
