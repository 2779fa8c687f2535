local s = string.rep("the quick brown fox jumps over the lazy dog ", 23832)
local t
for _ = 1, 10 do
  t = s:gsub("quick", "slow"):gsub("brown", "red"):gsub("fox", "cat"):gsub("lazy", "busy")
  s = t:gsub("slow", "quick"):gsub("red", "brown"):gsub("cat", "fox"):gsub("busy", "lazy")
end
print(#t .. " " .. #s)
