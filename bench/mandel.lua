local function mandel(w, h, max_iter)
  local total, check = 0, 0.0
  for y = 0, h - 1 do
    local ci = -1.2 + 2.4 * y / h
    for x = 0, w - 1 do
      local cr = -2.1 + 3.0 * x / w
      local zr, zi, i = 0.0, 0.0, 0
      local zr2, zi2
      while i < max_iter do
        zr2 = zr * zr
        zi2 = zi * zi
        if zr2 + zi2 > 4.0 then
          break
        end
        zi = 2.0 * zr * zi + ci
        zr = zr2 - zi2 + cr
        i = i + 1
      end
      total = total + i
      check = check + zr2 + zi2
    end
  end
  return string.format("%d %.6f", total, check)
end

print(mandel(320, 240, 150))
