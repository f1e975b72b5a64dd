#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: small valid inputs of each shape the
program meets and a few broken ones, so that the fuzzer starts from inputs
that get past the reader. The regress-*.bin files beside them are inputs
the fuzzer found faults with, kept as they were found. Run from the
repository root:
    python3 fuzz/make_corpus.py fuzz/corpus
"""
import math
import os
import struct
import sys


def encode(pts, faces, contour, cap):
    b = struct.pack('<i', len(pts))
    for p in pts:
        b += struct.pack('<3d', *p)
    b += struct.pack('<i', len(faces))
    for f in faces:
        b += struct.pack('<3i', *f)
    b += struct.pack('<i', len(contour)) + struct.pack('<%di' % len(contour), *contour)
    b += struct.pack('<i', len(cap))
    for t in cap:
        b += struct.pack('<3i', *t)
    return b


def flat(k=8, radius=4.0, ring=2.0, apex=0.0, floor=None):
    """Annulus of one ring of faces around a hole of k contour points, a fan
    cap from a centre point; optionally a 2x2 floor sheet at z = floor."""
    pts = []
    for r in (radius, radius + ring):
        for i in range(k):
            a = 2 * math.pi * i / k
            pts.append((r * math.cos(a), r * math.sin(a), 0.0))
    faces = []
    for i in range(k):
        j = (i + 1) % k
        faces.append((i, k + i, k + j))
        faces.append((i, k + j, j))
    centre = len(pts)
    pts.append((0.0, 0.0, apex))
    cap = [(centre, i, (i + 1) % k) for i in range(k)]
    if floor is not None:
        base = len(pts)
        s = radius + ring
        for y in (-s, 0.0, s):
            for x in (-s, 0.0, s):
                pts.append((x, y, floor))
        for cy in range(2):
            for cx in range(2):
                a = base + 3 * cy + cx
                faces.append((a, a + 1, a + 4))
                faces.append((a, a + 4, a + 3))
    return pts, faces, list(range(k)), cap


def cylinder(around=12, along=6, radius=6.0, length=12.0):
    """Open cylinder with a 3x2 window; the window's cells are the cap."""
    pts = [(radius * math.cos(2 * math.pi * i / around),
            radius * math.sin(2 * math.pi * i / around),
            length * j / along) for j in range(along + 1) for i in range(around)]
    idx = lambda i, j: j * around + i % around
    hole = {(i, j) for i in range(3) for j in range(2, 4)}
    faces, cap = [], []
    for j in range(along):
        for i in range(around):
            quad = [(idx(i, j), idx(i + 1, j), idx(i + 1, j + 1)),
                    (idx(i, j), idx(i + 1, j + 1), idx(i, j + 1))]
            (cap if (i, j) in hole else faces).extend(quad)
    contour = [idx(i, 2) for i in range(3)] + [idx(3, 2), idx(3, 3)] + \
              [idx(i, 4) for i in range(3, -1, -1)] + [idx(0, 3)]
    return pts, faces, contour, cap


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        'flat': encode(*flat()),
        'flat-domed': encode(*flat(k=6, apex=2.0)),
        'pierced': encode(*flat(apex=-3.0, floor=-1.0)),
        'cylinder': encode(*cylinder()),
        'one-triangle': encode([(0, 0, 0), (4, 0, 0), (0, 4, 0)], [(0, 1, 2)], [0, 1, 2],
                               [(0, 1, 2)]),
    }
    valid = seeds['flat']
    seeds['truncated'] = valid[:len(valid) // 2]
    seeds['np-too-small'] = struct.pack('<i', 2) + valid[4:]
    pts, faces, contour, cap = flat()
    seeds['index-out-of-range'] = encode(pts, faces, contour, cap[:-1] + [(0, 1, len(pts))])
    seeds['nan-point'] = encode([(float('nan'), 0, 0)] + pts[1:], faces, contour, cap)
    seeds['huge-count'] = struct.pack('<i', 0x7fffffff) + valid[4:64]
    seeds['coincident'] = encode([(1.0, 1.0, 1.0)] * len(pts), faces, contour, cap)
    for name, data in seeds.items():
        with open(os.path.join(out, name + '.bin'), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
