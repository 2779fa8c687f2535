n = 200000
ints = [(i * 7919 + 13) % 1000003 for i in range(n)]
strs = ["key%d" % v for v in ints]
a = sorted(ints)
b = sorted(strs)
print(a[0], a[-1], b[0], b[-1])
