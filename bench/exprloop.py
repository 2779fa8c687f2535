def braced(n):
    total = 0
    for i in range(n):
        total = (total + i * 3 - 1) % 1000003 + (2 ** 4)
    return total


def unbraced(n):
    total = 0
    for i in range(n):
        total = eval("(%d + %d * 3 - 1) %% 1000003 + (2 ** 4)" % (total, i))
    return total


print(braced(1000000), unbraced(100000))
