# Matrix product on 2-D integer arrays: C = A x B for N x N matrices, R times.
r, n = 120, 30
a = [[0] * (n + 1) for _ in range(n + 1)]
b = [[0] * (n + 1) for _ in range(n + 1)]
c = [[0] * (n + 1) for _ in range(n + 1)]
for i in range(1, n + 1):
    for j in range(1, n + 1):
        a[i][j] = (i + j) % 7
        b[i][j] = (i * j) % 5
t = 0
for rep in range(1, r + 1):
    for i in range(1, n + 1):
        for j in range(1, n + 1):
            s = 0
            for k in range(1, n + 1):
                s = s + a[i][k] * b[k][j]
            c[i][j] = s + rep
    t = t + c[1 + rep % n][n - rep % n]
print(t)
