def scale(x, factor=3):
    return x * factor


def total(*args):
    s = 0
    for v in args:
        s += v
    return s


def pick(a, b, *rest):
    return a if a > b else b + len(rest)


def run(n):
    acc = 0
    for i in range(n):
        acc += scale(i)
        acc += scale(i, 2)
        acc += total(i, 1, 2)
        acc += pick(i, 7, "x", "y")
        acc = acc % 1000000007
    return acc


print(run(500000))
