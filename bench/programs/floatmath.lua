-- Float arithmetic: exact binary fractions multiplied, added and halved, R passes of M steps.
local r, m, t = 300, 10000, 0
for k = 1, r do
  local s = 0.0
  for j = 1, m do
    local x = (j % 8) * 0.125
    local y = x * x + x / 2 - 0.25
    s = s + y * 4.0
  end
  t = t + math.floor(s) + k
end
print(t)
