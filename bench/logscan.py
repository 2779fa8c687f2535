import re

LINE = re.compile(r'^(\d+)-(\d+)-(\d+) (\d+):(\d+):\d+ \[(\w+)\] user=(\w+) '
                  r'ip=([\d.]+) took=(\d+)ms')
NUMBER = re.compile(r'\d+')


def scan_logs(n):
    levels = ["INFO", "WARN", "ERROR", "DEBUG"]
    errors = sum_ms = masked = 0
    for i in range(n):
        line = "2024-01-%d %d:%d:00 [%s] user=u%d ip=10.%d.%d.1 took=%dms " \
               "path=/api/v1/item/%d" % (
                   10 + i % 18, 10 + i % 14, 10 + i % 50, levels[i % 4],
                   (i * 7) % 1000, i % 256, (i * 3) % 256, (i * 37) % 5000, i)
        m = LINE.match(line)
        if m:
            if m.group(6) == "ERROR":
                errors += 1
            sum_ms += int(m.group(9))
        masked += len(NUMBER.sub("#", line))
    return "errors=%d sum=%d masked=%d" % (errors, sum_ms, masked)


print(scan_logs(200000))
