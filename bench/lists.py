n = 1000000
l = [(i * 7919) % n for i in range(n)]
s = 0
for i in range(1000000):
    s += l[(i * 104729) % n]
srt = sorted(l)
print(s, srt[0], srt[-1])
