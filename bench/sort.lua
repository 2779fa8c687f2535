local n = 200000
local ints, strs = {}, {}
for i = 0, n - 1 do
  local v = (i * 7919 + 13) % 1000003
  ints[#ints + 1] = v
  strs[#strs + 1] = "key" .. v
end
table.sort(ints)
table.sort(strs)
print(ints[1] .. " " .. ints[n] .. " " .. strs[1] .. " " .. strs[n])
