s = []
for i in range(1000000):
    s.append("item %d;" % i)
print(len("".join(s)))
