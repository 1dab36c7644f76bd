# GOSUB and RETURN in a tight loop: R calls of a one-line subroutine.
r, s, i = 5000000, 0, 0
def addit():
    global s
    s = s + (i & 7)
for i in range(1, r + 1):
    addit()
print(s)
