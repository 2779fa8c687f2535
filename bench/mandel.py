def mandel(w, h, max_iter):
    total = 0
    check = 0.0
    for y in range(h):
        ci = -1.2 + 2.4 * y / h
        for x in range(w):
            cr = -2.1 + 3.0 * x / w
            zr = zi = 0.0
            i = 0
            while i < max_iter:
                zr2 = zr * zr
                zi2 = zi * zi
                if zr2 + zi2 > 4.0:
                    break
                zi = 2.0 * zr * zi + ci
                zr = zr2 - zi2 + cr
                i += 1
            total += i
            check = check + zr2 + zi2
    return "%d %.6f" % (total, check)


print(mandel(320, 240, 150))
