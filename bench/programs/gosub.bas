' GOSUB and RETURN in a tight loop: R calls of a one-line subroutine.
r% = 5000000
s% = 0
FOR i% = 1 TO r%
  GOSUB addit
NEXT i%
PRINT s%
END
addit: s% = s% + (i% AND 7)
RETURN
