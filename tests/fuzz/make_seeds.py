#!/usr/bin/env python3
"""Writes the fuzzer's seed inputs: bodies of the starting scene and of the
far-out states it reaches, in the byte order FuzzedDataProvider reads (taken
from the end, most significant byte first)."""
import os
import random
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
os.makedirs(here, exist_ok=True)


class Seed:
    def __init__(self):
        self.consumed = []

    def byte(self, value):
        self.consumed.append(value & 0xFF)

    def u32(self, value):
        for shift in (24, 16, 8, 0):
            self.byte(value >> shift)

    def real(self, value):
        self.u32(struct.unpack("<I", struct.pack("<f", value))[0])

    def data(self):
        return bytes(reversed(self.consumed))


inf, nan = float("inf"), float("nan")
bodies = {
    "scene_body_1": (36, 19, 0, 201, 300, -1.5, -0.8, 0, 0, 0, 0),
    "scene_body_2": (4, 7, 0, 150, 140, 13, -1, 0, 0, 0, 0),
    "head_above_top": (4, 7, 0, 300.5, 1.5, 0, 0, 0, 0.8, 0, 0),
    "tip_past_2_32": (4, 7, 0, 300, 300, 1e30, 3e29, inf, 1, 0, 0),
    "shaft_from_far": (4, 7, 0, 5e9, 310, -999999940.0, 0, 1e9, 1e9, 0, 0),
    "not_a_number": (nan, nan, nan, 300, nan, nan, 1, 1, nan, nan, nan),
    "huge_radius": (4, 4e9, 0, 300, 300, 0, 0, 0, 0, 0, 0),
}
for name, fields in bodies.items():
    seed = Seed()
    seed.byte(0)  # mode: bodies
    for value in fields:
        seed.real(value)
    seed.byte(0)  # not wiping
    seed.byte(0)  # no clear
    with open(os.path.join(here, name), "wb") as out:
        out.write(seed.data())

rng = random.Random(1)
for k in range(6):
    with open(os.path.join(here, "random_%d" % k), "wb") as out:
        out.write(bytes(rng.randrange(256) for _ in range(rng.randrange(32, 400))))
