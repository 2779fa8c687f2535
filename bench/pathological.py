import re

run = "a" * 24
tail = "a" * 50 + "bc"
print(int(bool(re.search(r"(a*)*b", run))),
      int(bool(re.search(r"a*a*a*a*a*a*c", tail))))
