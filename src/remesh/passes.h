#pragma once
// The passes that remesh() chains, each with the record that owns its
// scratch. Every pass reads positions and targets from V and the triangles
// from T (three int32 corners each); any scratch it allocates is released
// before it returns or raises RunFailure.
#include <cstdint>

#include "mesh/stores.h"
#include "remesh/edges.h"
#include "sizing/border.h"

// A triangle that a flip sweep rewrote, with its corners as the sweep
// found them and the records of those corners' edges (its
// PassScratch::corner_rec entries then).
struct WrittenTri {
  int32_t t;
  int32_t corners[3];
  uint32_t recs[3];
};

// What the sweeps of one flip loop pass on to the next sweep: the
// triangles rewritten, the edges to visit again whatever happens around
// them, and the queue of triangles whose edges the next sweep visits.
struct SweepLog {
  int32_t* entry = nullptr;  // per triangle: its index in written, if it is there
  WrittenTri* written = nullptr;
  int64_t nwritten = 0, written_room = 0;
  uint64_t* again = nullptr;  // edge keys
  int64_t nagain = 0, again_room = 0;
  uint8_t* queued = nullptr;  // per triangle: 1 while it is in the queue
  int64_t nqueue = 0;         // triangles in the queue
  int64_t from = 0, end = 0;  // every queued triangle t has from <= t < end
};

// Scratch that the flip loops of one remesh share, so that it
// is allocated (and faulted in) once rather than per pass: an edge table,
// empty between passes and grown as the cap grows, and the smallest angle
// and area of the triangles in their stored corner order, measured the
// first time a flip loop's tests need them and kept up to date by its
// sweeps: a loop that visits only the edges around what changed measures
// only the triangles beside them.
struct PassScratch {
  Edgetab E = {};
  double* angle = nullptr;      // one per triangle
  double* area = nullptr;       // one per triangle
  uint32_t* measured = nullptr;  // per triangle: the loop whose angle and area it holds
  uint32_t loop = 0;             // the current loop's number, from 1
  // When the caller keeps them: the smallest angle of each of T's
  // triangles at the loop's start, as min_angle of its stored corners
  // gives it, so that the loop need not measure them again; else null.
  const double* known_angle = nullptr;
  // Per corner 3t + k: the index of the table's record of the edge from
  // corner k of triangle t to the next, t's corners being those the
  // current sweep began with. A visit of a triangle's edges reads their
  // records through it, with no probe of the index; the sweeps keep it as
  // they keep the records.
  uint32_t* corner_rec = nullptr;
  // Per record of E, for the first nahead records, when the current sweep
  // judged its edges ahead on the thread team (nahead = 0 when it did
  // not): the verdict of the edge's geometric tests as its two triangles
  // stood when the sweep began, for the records it judged (flip.cpp).
  uint8_t* ahead = nullptr;
  int64_t nahead = 0, ahead_room = 0;
  SweepLog log;
  // Triangles that angle, area, measured, corner_rec, log.entry and
  // log.queued have room for.
  int64_t room = 0;
  // What the last flip loop on this scratch knows for the next one: when
  // carried, every edge of the mesh it left would settle at a sweep, save
  // those in carry (edge keys).
  bool carried = false;
  uint64_t* carry = nullptr;
  int64_t ncarry = 0, carry_room = 0;
  // Per vertex: a corner whose triangles changed since the last flip loop
  // (created, or moved by a collapse). See moved_marks.
  uint8_t* moved = nullptr;
  int64_t moved_room = 0;
  ~PassScratch();
};

// Splits at its midpoint every edge of T longer than the mean target of its
// ends, contour edges (in K) excepted. Appends the midpoints to V (numbered
// from V->count in sorted edge order, targets filled from B) and replaces
// T's array by the rewritten triangles, children in parent order. Returns
// the number of edges split; T is untouched when it is 0.
int64_t split_pass(Verts* V, Tris* T, const Border* B, const Keyset* K);

// How many edges a table for T's is fitted to (edgetab_fit).
int64_t expected_edges(const Tris* T);

// Records in the empty table E every edge of T, alive, with the triangles
// met on it in list order (the first two, and how many: slot_ntri). When
// corner_rec is given (3 entries per triangle), it receives the index of
// each corner's edge record, as PassScratch::corner_rec holds them.
void record_triangles(const Tris* T, Edgetab* E, uint32_t* corner_rec = nullptr);

// Starts a run of flip sweeps over T on s: sizes s's arrays for T and
// forgets every kept measure, so that each triangle is measured afresh when
// first needed (all of them at once on the thread team when T is large).
void flip_measure(PassScratch* s, const Verts* V, const Tris* T);

// One sweep of flips over T (rewritten in place; the triangle count stays)
// on scratch measured for T by flip_measure and kept by the sweeps since.
// Reads V's positions, K and np. Returns the flips made; *refused receives
// those refused by the deviation test.
int64_t flip_pass_in(PassScratch* s, const Verts* V, Tris* T, const Keyset* K, int32_t np,
                     int64_t* refused);

// Up to Params.flip_passes sweeps, stopping after one that flips nothing;
// adds the flips and refusals to *flips and *refused. With resume, the
// caller vouches that since the last loop on s the mesh changed only in
// triangles with a corner marked in s->moved (see moved_marks): the first
// sweep then visits only what may have changed, with the flips and
// refusals of a sweep over every edge. Without it, the first sweep visits
// every edge.
void flip_loop(PassScratch* s, const Verts* V, Tris* T, const Keyset* K, int32_t np,
               int64_t* flips, int64_t* refused, bool resume);

// Between flip loops (while the collapse phase runs): gives back the pages
// of s's empty edge table and of its per-triangle measures and sweep log,
// none of which the next loop reads before rewriting it, when they hold a
// few MiB or more (smaller ones stay, to spare their faults when touched
// again). What the next loop resumes from (the carried edges, the moved
// marks) is kept.
void pass_scratch_rest(PassScratch* s);

// Sizes s->moved for the nv vertices of the mesh and marks those from
// created_from on: what a flip loop resumed after a split must look at.
// Returns the marks, for a collapse phase to add the vertices it moves.
uint8_t* moved_marks(PassScratch* s, int64_t nv, int64_t created_from);

struct CollapseCounts {
  int64_t collapses;
  int64_t topo;
  int64_t geo;
  int64_t len;
};

struct CollapseCand {
  double len;
  int32_t a;
  int32_t b;
};

// Up to Params.collapse_passes collapse passes, stopping after one that
// collapses nothing. Moves kept ends in V (position, base, target), leaves
// removed ends unreferenced in V and replaces T's array. Returns the summed
// counters.
// Marks in moved (nv entries, when given) every vertex it moves.
CollapseCounts collapse_phase(Verts* V, Tris* T, const Border* B, int32_t np,
                              uint8_t* moved = nullptr);
int cmp_cand(const void* x, const void* y);
// Sorts n distinct candidates, listed by smaller end and then larger end,
// into the order of cmp_cand. Returns the sorted array: cand itself, or a
// new one, cand being freed (both from the program's allocator).
CollapseCand* sort_candidates(CollapseCand* cand, int64_t n);
int cmp_int32(const void* x, const void* y);

// Drops the created vertices (index >= np) that no triangle uses and
// renumbers the rest, in order, right after the wall points; moves their
// position, target and base and rewrites T's corners in place, and the
// nedges edge keys at edges (edges of T) the same way. Raises RunFailure
// with status 4 when a corner or an edge's end has no new index. The order
// of the vertices, and so of the edge keys, is kept: the passes compare
// indices only by their order, and may resume after it.
void compact_mesh(Verts* V, Tris* T, int32_t np, uint64_t* edges = nullptr, int64_t nedges = 0);

// Prints the target range line and the closing remesh line, with the time
// since t0; reads V and T only.
void remesh_report(const Verts* V, const Tris* T, int32_t np, double t0);
int cmp_double(const void* x, const void* y);
