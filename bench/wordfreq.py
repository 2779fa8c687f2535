words = "alpha beta gamma delta epsilon zeta eta theta iota kappa".split()
text = " ".join(words[(i * 7) % 10] for i in range(200000))
counts = {}
for w in text.split(" "):
    counts[w] = counts.get(w, 0) + 1
print(counts["alpha"])
