local total = 0
for i = 0, 10000000 do total = total + i end
print(total)
