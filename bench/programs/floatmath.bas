' Float arithmetic: exact binary fractions multiplied, added and halved, R passes of M steps.
r% = 300
m% = 10000
t% = 0
FOR k% = 1 TO r%
  s = 0.0
  FOR j% = 1 TO m%
    x = (j% MOD 8) * 0.125
    y = x * x + x / 2 - 0.25
    s = s + y * 4.0
  NEXT j%
  t% = t% + INT(s) + k%
NEXT k%
PRINT t%
