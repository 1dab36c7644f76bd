' Matrix product on 2-D integer arrays: C = A x B for N x N matrices, R times.
r% = 120
n% = 30
DIM a%(n%, n%), b%(n%, n%), c%(n%, n%)
FOR i% = 1 TO n%
  FOR j% = 1 TO n%
    a%(i%, j%) = (i% + j%) MOD 7
    b%(i%, j%) = (i% * j%) MOD 5
  NEXT j%
NEXT i%
t% = 0
FOR rep% = 1 TO r%
  FOR i% = 1 TO n%
    FOR j% = 1 TO n%
      s% = 0
      FOR k% = 1 TO n%
        s% = s% + a%(i%, k%) * b%(k%, j%)
      NEXT k%
      c%(i%, j%) = s% + rep%
    NEXT j%
  NEXT i%
  t% = t% + c%(1 + rep% MOD n%, n% - rep% MOD n%)
NEXT rep%
PRINT t%
