def fill(n):
    d = {}
    for i in range(n):
        d["key%d" % ((i * 7919) % n)] = i
    s = 0
    for i in range(0, n, 3):
        s += d["key%d" % i]
    for i in range(0, n, 2):
        d["key%d" % i] += 5
    for i in range(0, n, 5):
        del d["key%d" % i]
    for v in d.values():
        s += v
    return "%d %d" % (len(d), s)


print(fill(200000), fill(200000))
