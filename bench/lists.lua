local n = 1000000
local l = {}
for i = 0, n - 1 do l[#l + 1] = (i * 7919) % n end
local sum = 0
for i = 0, 999999 do sum = sum + l[(i * 104729) % n + 1] end
table.sort(l)
print(sum .. " " .. l[1] .. " " .. l[n])
