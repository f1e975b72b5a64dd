#pragma once
// The verdict on one filled hole: the quality of its cap, whether the cap
// cuts through the wall or through itself, and, when the run's log is at
// hand, whether its solves converged and its remesh came to rest. Shared by
// fill (one verdict per hole) and assemble (its one hole).
#include <cstdint>
#include <string>
#include <vector>

enum RemeshEnd {
  REMESH_UNKNOWN,     // no log read
  REMESH_STABLE,      // "stable apres", or no remesh pass asked for
  REMESH_PASS_LIMIT,  // --max-passes passes without coming to rest
  REMESH_FACE_LIMIT   // the --max-faces ceiling ("PLAFOND")
};

struct CapVerdict {
  int64_t tris;
  double min_angle_deg;     // smallest interior angle of a cap triangle
  int64_t below5;           // cap triangles whose smallest angle is under 5 degrees
  int64_t wall_crossings;   // cap triangles that cross a wall face with no corner on the contour
  int64_t self_crossings;   // pairs of cap triangles that cross each other
  bool others_checked;      // whether the caps of other holes were looked at
  int64_t other_crossings;  // pairs of a triangle of this cap and one of another that cross
  bool log_read;            // whether the run's log was read
  bool solve_converged;     // every conjugate-gradient solve reached its tolerance
  RemeshEnd remesh_end;
};

// A triangle is a sliver, failing the verdict, under this smallest angle.
const double kSliverDegrees = 5.0;

// The smallest interior angle of triangle a b c, in degrees.
double tri_min_angle_deg(const double* a, const double* b, const double* c);

// The geometric items. pts holds every point the indices name (the wall
// points, then the created ones); faces the nf wall faces; contour the n
// points of the hole's border; cap the cap triangles. Two triangles cross
// when an edge of one passes through the inside of the other, by the test
// the draping uses (seg_tri_cross_t), so touching along a shared corner or
// edge is no crossing. The wall faces with a corner on the contour are left
// out: the cap meets them along the contour, where grazing them is what
// closing the hole means. Candidate pairs come from a grid over the cap,
// never from all pairs.
CapVerdict cap_verdict(const std::vector<double>& pts, const int32_t* faces, int64_t nf, const int32_t* contour,
                       int32_t n, const std::vector<int32_t>& cap);

// The cap triangles that a wall face without a corner on the contour
// crosses, as in cap_verdict, or that lie on one: the centroid within
// 1e-9 of the cap's size of the face (a cap in the plane of a flat wall,
// over it); and those that lie on a face with a corner on the contour.
struct CapOnWall {
  int64_t away;
  int64_t at_contour;
};
CapOnWall cap_tris_in_wall(const std::vector<double>& pts, const int32_t* faces, int64_t nf, const int32_t* contour,
                           int32_t n, const std::vector<int32_t>& cap);

// For caps of several holes over one set of points (tris, 3 per triangle,
// owner[t] the cap of triangle t, caps numbered from 0 to count - 1): the
// pairs of triangles of different caps that cross, counted for each cap,
// candidates again from a grid.
std::vector<int64_t> crossings_between_caps(const std::vector<double>& pts, const std::vector<int32_t>& tris,
                                            const std::vector<int32_t>& owner, int32_t count);

// Adds what pellumatic's log says: a solve converged when its reported
// relative residual is not above cg_tol as the log prints it (two digits);
// the remesh rested unless the log shows its face ceiling or passes that
// never came to rest.
void add_run_log(const std::string& log, double cg_tol, CapVerdict* v);

// No triangle under 5 degrees, no crossing (with other caps too, when they
// were looked at), and, when the log was read, a converged solve and a
// remesh at rest.
bool verdict_passed(const CapVerdict& v);

// Whether the cap crosses the wall, itself or another cap (the last as far
// as checked).
bool cap_crosses(const CapVerdict& v);

// The items as one line's text, ending with "bon" or "ECHEC".
std::string verdict_text(const CapVerdict& v);
