#!/usr/bin/env python3
"""The gravity step written out again, apart from the program, for the
expected states in sim_test.cpp: every stored value rounded to a 32-bit float
by struct, every expression in Python's doubles, left to right.

    tests/reference/step.py 5000 20000     # states after those frames
"""
import math
import struct
import sys


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def hexfloat(value):
    """C's %a spelling of a float, as the test writes it: 0x1.xxxxxxp+e with
    six hex digits after the point."""
    if value == 0.0:
        return "0x0p+0f"
    text = float(value).hex()  # 0x1.<13 digits>p+e
    sign = "-" if text.startswith("-") else ""
    mantissa, exponent = text.lstrip("-")[2:].split("p")
    whole, fraction = mantissa.split(".")
    return f"{sign}0x{whole}.{fraction[:6]}p{exponent}f"


class Body:
    def __init__(self, x, y, vx, vy, mass):
        self.x, self.y, self.vx, self.vy, self.m = x, y, vx, vy, mass
        self.fx = self.fy = self.ax = self.ay = 0.0


def step(bodies, i):
    p = bodies[i]
    p.fx = p.fy = 0.0
    for j, q in enumerate(bodies):
        if j == i:
            continue
        dx = p.x - q.x
        distance = f32(math.sqrt(f32(dx * dx) + (p.y - q.y) * (p.y - q.y)))
        norm = f32(p.m * f32(1000.0) * q.m / (distance * distance))
        dy = f32(q.y - p.y)
        ddx = q.x - p.x
        if ddx != 0.0:
            angle = f32(math.atan(dy / ddx))
            if q.x < p.x:
                angle = f32(angle + f32(3.14))
        else:
            angle = f32(1.57) if p.y < q.y else f32(-1.57)
        p.fx = f32(math.cos(angle) * norm + p.fx)
        p.fy = f32(math.sin(angle) * norm + p.fy)
    p.ax = f32(p.fx / p.m)
    p.ay = f32(p.fy / p.m)
    p.x = f32(p.vx * f32(0.2) + p.x + p.ax * f32(0.04) / 2.0)
    p.y = f32(p.vy * f32(0.2) + p.y + p.ay * f32(0.04) / 2.0)
    p.vx = f32(p.ax * f32(0.2) + p.vx)
    p.vy = f32(p.ay * f32(0.2) + p.vy)


def main():
    wanted = sorted(int(a) for a in sys.argv[1:])
    bodies = [Body(201.0, 300.0, -1.5, f32(-0.8), 36.0),
              Body(150.0, 140.0, 13.0, -1.0, 4.0),
              Body(402.0, 300.0, 5.0, 9.0, 4.0)]
    frame = 0
    for target in wanted:
        while frame < target:
            for i in range(3):
                step(bodies, i)
            frame += 1
        print(f"frame {frame}")
        for b in bodies:
            print("  {" + ", ".join(hexfloat(v) for v in
                                    (b.x, b.y, b.vx, b.vy, b.fx, b.fy, b.ax, b.ay)) + "}")


if __name__ == "__main__":
    main()
