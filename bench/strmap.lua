local s = string.rep("the quick brown fox jumps over the lazy dog ", 23832)
local t = s:gsub("quick", "slow"):gsub("brown", "red"):gsub("fox", "cat"):gsub("lazy", "busy")
print(#t)
