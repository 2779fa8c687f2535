s = "the quick brown fox jumps over the lazy dog " * 23832
t = s.replace("quick", "slow").replace("brown", "red").replace("fox", "cat").replace("lazy", "busy")
print(len(t))
