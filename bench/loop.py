def total(n):
    t = 0
    i = 0
    while i <= n:
        t = t + i
        i += 1
    return t
print(total(10000000))
