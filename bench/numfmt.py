def is_integer(s):
    try:
        int(s)
        return True
    except ValueError:
        return False


def is_double(s):
    try:
        float(s)
        return True
    except ValueError:
        return False


def run(n):
    length = ints = fracs = n_int = n_double = 0
    for i in range(1, n + 1):
        v = (i * 7919) % 100003
        f = v / 7.0
        line = "%d|%x|%.3f|%.4e|k%d" % (v, v, f, f * 1000, v)
        length += len(line)
        a, b, c, d, e = line.split("|")
        ints += int(a) + int(b, 16) + int(e[1:])
        fracs += int(float(c) * 1000 + 0.5) + int(float(d) + 0.5)
        for field in line.split("|"):
            if is_integer(field):
                n_int += 1
            if is_double(field):
                n_double += 1
    return "%d %d %d %d %d" % (length, ints, fracs, n_int, n_double)


print(run(100000))
