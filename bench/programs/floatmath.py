# Float arithmetic: exact binary fractions multiplied, added and halved, R passes of M steps.
import math
r, m, t = 300, 10000, 0
for k in range(1, r + 1):
    s = 0.0
    for j in range(1, m + 1):
        x = (j % 8) * 0.125
        y = x * x + x / 2 - 0.25
        s = s + y * 4.0
    t = t + math.floor(s) + k
print(t)
