def make_text(n):
    x = 12345
    words = []
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2147483648
        k = (x >> 12) % 2000
        words.append("w%d" % (k * k // 2000))
    return " ".join(words)


counts = {}
for w in make_text(500000).split(" "):
    counts[w] = counts.get(w, 0) + 1
ranked = sorted(counts, key=lambda w: (-counts[w], w))
print(len(counts), " ".join("%s %d" % (w, counts[w]) for w in ranked[:10]))
