local words = {"alpha","beta","gamma","delta","epsilon","zeta","eta","theta","iota","kappa"}
local parts = {}
for i = 0, 199999 do parts[#parts + 1] = words[(i * 7) % 10 + 1] end
local text = table.concat(parts, " ")
local counts = {}
for w in text:gmatch("%S+") do counts[w] = (counts[w] or 0) + 1 end
print(counts["alpha"])
