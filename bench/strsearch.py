def build(n):
    parts = []
    for i in range(n):
        parts.append("id=%d name=user%d score=%d;" % (i, (i * 31) % 1000, (i * 17) % 101))
    return "".join(parts)


def count(s, needle):
    n = 0
    at = s.find(needle)
    while at >= 0:
        n += 1
        at = s.find(needle, at + 1)
    return n


def sum_ids(s, needle):
    total = 0
    at = s.find(needle)
    while at >= 0:
        start = s.rfind("id=", 0, at + 1) + 3
        end = s.find(" ", start)
        total += int(s[start:end])
        at = s.find(needle, at + 1)
    return total


s = build(200000)
print(len(s), count(s, "user7"), count(s, "score=100;"), count(s, "zzz"),
      sum_ids(s, "=user123 "))
