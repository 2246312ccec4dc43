# A house on a hill: every drawing command, one window and one scale.
# The modeller writes lines like these; 'f' lines carry nothing for us.
f 1
w 100 80 10 15
s 50 40
# ground
l -50 -30 50 -30
# walls, drawn with move and draw-to
m -20 -30
n -20 0
n 20 0
n 20 -30
# roof
m -24 0
n 0 18
n 24 0
# door and window
l -4 -30 -4 -16
l -4 -16 4 -16
l 4 -16 4 -30
c 10 -10 4
# the sun, a ring around it and its rays, a '+' at each ray's end (a
# point marker takes the plotter's user units, 100 to a drawing unit)
c 38 28 5
a 38 28 46 28 360
l 47 28 49 28
l 29 28 27 28
l 38 37 38 39
l 38 19 38 17
p 4900 2800
p 2700 2800
p 3800 3900
p 3800 1700
