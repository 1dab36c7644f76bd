-- GOSUB and RETURN in a tight loop: R calls of a one-line subroutine.
local r, s = 5000000, 0
local i
local function addit() s = s + (i & 7) end
for n = 1, r do
  i = n
  addit()
end
print(s)
