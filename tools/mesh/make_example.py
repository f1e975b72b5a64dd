#!/usr/bin/env python3
"""Writes examples/wall_with_hole.obj: the closed wall of a rounded housing
(a bumpy ellipsoid, 40 x 28 x 20 mm) with one irregular opening on its
curved side, for the first commands of pellumatic-mesh.

    python3 tools/mesh/make_example.py examples/wall_with_hole.obj

Plain Python, no dependencies; the output is the same on every run.
"""
import math
import sys

K = 20  # cells along each edge of the cube the surface is built from
RADII = (40.0, 28.0, 20.0)


def cube_to_sphere(x, y, z):
    # The equal-area mapping of the cube onto the sphere keeps the cells
    # close to one size.
    return (x * math.sqrt(1 - y * y / 2 - z * z / 2 + y * y * z * z / 3),
            y * math.sqrt(1 - z * z / 2 - x * x / 2 + z * z * x * x / 3),
            z * math.sqrt(1 - x * x / 2 - y * y / 2 + x * x * y * y / 3))


def surface_point(d):
    # A gentle bumpiness so that the wall is not a quadric; polynomial in
    # the direction, so the surface stays smooth everywhere.
    x, y, z = d
    bump = 1 + 0.05 * (3 * x * x * y - y * y * y) + 0.03 * x * z
    return tuple(RADII[k] * d[k] * bump for k in range(3))


def build_cube():
    points, index, faces = [], {}, []

    def vertex(lattice):
        if lattice not in index:
            index[lattice] = len(points)
            c = [2.0 * v / K - 1.0 for v in lattice]
            points.append(surface_point(cube_to_sphere(*c)))
        return index[lattice]

    for axis in range(3):
        for side in (0, K):
            u, v = (axis + 1) % 3, (axis + 2) % 3
            if side == 0:
                u, v = v, u  # keep every face's normal pointing outwards
            for i in range(K):
                for j in range(K):
                    quad = []
                    for di, dj in ((0, 0), (1, 0), (1, 1), (0, 1)):
                        lattice = [0, 0, 0]
                        lattice[axis], lattice[u], lattice[v] = side, i + di, j + dj
                        quad.append(vertex(tuple(lattice)))
                    faces.append((quad[0], quad[1], quad[2]))
                    faces.append((quad[0], quad[2], quad[3]))
    return points, faces


def normalized(p):
    n = math.sqrt(sum(c * c for c in p))
    return tuple(c / n for c in p)


def cut_opening(points, faces):
    """Removes the faces with a corner inside a wobbly cone, then moves the
    opening's border points onto the cone so that the border follows the
    smooth irregular outline instead of the grid's steps."""
    axis = normalized((math.cos(math.radians(62)), 0.25, math.sin(math.radians(62))))
    side = normalized((-axis[1], axis[0], 0.0))
    other = cross(axis, side)

    def polar(i):
        d = normalized(tuple(points[i][k] / RADII[k] for k in range(3)))
        psi = math.atan2(dot(d, other), dot(d, side))
        limit = math.radians(26) * (1 + 0.22 * math.sin(3 * psi + 0.4) + 0.12 * math.cos(5 * psi))
        return math.acos(max(-1.0, min(1.0, dot(d, axis)))), psi, limit

    def inside(i):
        angle, _, limit = polar(i)
        return angle < limit

    kept = make_manifold([f for f in faces if not any(inside(i) for i in f)])
    for i in {a for a, _ in border_edges(kept)}:
        _, psi, limit = polar(i)
        # Halfway to the outline: the border gets smooth, the triangles
        # behind it keep a fair shape.
        angle = 0.5 * (polar(i)[0] + limit)
        d = tuple(math.cos(angle) * axis[k] + math.sin(angle) * (math.cos(psi) * side[k] + math.sin(psi) * other[k])
                  for k in range(3))
        points[i] = surface_point(normalized(d))
    return kept


def dot(a, b):
    return sum(a[k] * b[k] for k in range(3))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def border_edges(faces):
    edges = set()
    for a, b, c in faces:
        edges.update(((a, b), (b, c), (c, a)))
    return [(a, b) for (a, b) in edges if (b, a) not in edges]


def make_manifold(faces):
    # A vertex where the opening touches itself would carry two borders;
    # drop the faces around such vertices until none is left.
    while True:
        starts = {}
        for a, _ in border_edges(faces):
            starts[a] = starts.get(a, 0) + 1
        pinched = {v for v, n in starts.items() if n > 1}
        if not pinched:
            return faces
        faces = [f for f in faces if not pinched.intersection(f)]


def count_loops(faces):
    nxt = dict(border_edges(faces))
    seen, loops = set(), 0
    for start in sorted(nxt):
        if start in seen:
            continue
        loops += 1
        v = start
        while v not in seen:
            seen.add(v)
            v = nxt[v]
    return loops


def main():
    if len(sys.argv) != 2:
        sys.exit("usage : make_example.py sortie.obj")
    points, faces = build_cube()
    faces = cut_opening(points, faces)
    assert count_loops(faces) == 1, "the opening must be one loop"
    used = sorted({i for f in faces for i in f})
    renumber = {old: new for new, old in enumerate(used)}
    with open(sys.argv[1], "w") as out:
        out.write("# pellumatic-mesh example: rounded housing with an irregular opening (mm)\n")
        for old in used:
            out.write("v %.5f %.5f %.5f\n" % points[old])
        for f in faces:
            out.write("f %d %d %d\n" % tuple(renumber[i] + 1 for i in f))


if __name__ == "__main__":
    main()
