# Two windows: the second nests inside the area the first one chose.
w 200 100 10 10
s 20 10
l -20 -10 20 -10
l 20 -10 20 10
l 20 10 -20 10
l -20 10 -20 -10
w 100 100 5 5
s 10 10
c 0 0 9.5
a 0 0 5 0 270
m -5 -5
n 5 5
p 0 0
