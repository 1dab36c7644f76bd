-- Matrix product on 2-D integer arrays: C = A x B for N x N matrices, R times.
local r, n = 120, 30
local a, b, c = {}, {}, {}
for i = 0, n do a[i], b[i], c[i] = {}, {}, {} end
for i = 1, n do
  for j = 1, n do
    a[i][j] = (i + j) % 7
    b[i][j] = (i * j) % 5
  end
end
local t = 0
for rep = 1, r do
  for i = 1, n do
    for j = 1, n do
      local s = 0
      for k = 1, n do s = s + a[i][k] * b[k][j] end
      c[i][j] = s + rep
    end
  end
  t = t + c[1 + rep % n][n - rep % n]
end
print(t)
