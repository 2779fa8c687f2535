-- Lua patterns stand in for regular expressions.
local function scan_logs(n)
    local levels = {"INFO", "WARN", "ERROR", "DEBUG"}
    local errors, sum_ms, masked = 0, 0, 0
    for i = 0, n - 1 do
        local line = string.format(
            "2024-01-%d %d:%d:00 [%s] user=u%d ip=10.%d.%d.1 took=%dms path=/api/v1/item/%d",
            10 + i % 18, 10 + i % 14, 10 + i % 50, levels[i % 4 + 1],
            (i * 7) % 1000, i % 256, (i * 3) % 256, (i * 37) % 5000, i)
        local y, mo, d, h, mi, lvl, u, addr, took = line:match(
            "^(%d+)-(%d+)-(%d+) (%d+):(%d+):%d+ %[(%w+)%] user=(%w+) ip=([%d.]+) took=(%d+)ms")
        if y then
            if lvl == "ERROR" then
                errors = errors + 1
            end
            sum_ms = sum_ms + tonumber(took)
        end
        masked = masked + #(line:gsub("%d+", "#"))
    end
    return string.format("errors=%d sum=%d masked=%d", errors, sum_ms, masked)
end

print(scan_logs(200000))
