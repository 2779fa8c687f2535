import sys

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)


def factorial(n):
    f = 1
    for i in range(2, n + 1):
        f = f * i
    return f


def fibonacci(n):
    a, b = 0, 1
    for _ in range(n):
        a, b = b, a + b
    return a


def digits(n):
    s = str(n)
    return "%d:%d" % (len(s), sum(int(d) for d in s))


f = factorial(5000)
g = fibonacci(30000)
print(digits(f), digits(g), digits(f * g))
