s = "the quick brown fox jumps over the lazy dog " * 23832
for _ in range(10):
    t = s.replace("quick", "slow").replace("brown", "red").replace("fox", "cat").replace("lazy", "busy")
    s = t.replace("slow", "quick").replace("red", "brown").replace("cat", "fox").replace("busy", "lazy")
print(len(t), len(s))
