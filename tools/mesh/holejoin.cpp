#include "holejoin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/params.h"
#include "ears.h"
#include "mesh/fail.h"
#include "pellufile.h"
#include "topology.h"
#include "verdict.h"

int points_exponent_for(double scale) { return scale < 1.0 ? static_cast<int>(std::lround(-std::log2(scale))) : 0; }

void scale_points(double* pts, size_t count, int exponent) {
  for (size_t i = 0; i < count; ++i) pts[i] = std::ldexp(pts[i], exponent);
}

namespace {

std::string text_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string last_line(const std::string& log) {
  const size_t end = log.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const size_t newline = log.rfind('\n', end);
  const size_t from = newline == std::string::npos ? 0 : newline + 1;
  return log.substr(from, end + 1 - from);
}

// Why the cap does not close the hole as a manifold surface, for the
// hole's line, or "" when it does: no corner twice in a triangle, no edge
// run twice the same way (a cap edge along a wall edge), one fan of
// triangles round each contour and created point. Only the wall faces at
// the contour can meet the cap, so they stand for the wall; the cut they
// make out of it may be pinched elsewhere, which is why only the cap's
// points are asked for their fans.
std::string join_fault(const HoleWall& w, const HoleResult& r) {
  std::vector<int32_t> passes(w.mesh.pts.size() / 3, 0);  // how often the contour passes each point
  for (const int32_t v : w.loop.verts) ++passes[v];
  MeshArrays joined{w.mesh.pts, {}, w.mesh.double_precision};
  for (size_t t = 0; t < w.mesh.tris.size(); t += 3)
    if (passes[w.mesh.tris[t]] || passes[w.mesh.tris[t + 1]] || passes[w.mesh.tris[t + 2]])
      joined.tris.insert(joined.tris.end(), &w.mesh.tris[t], &w.mesh.tris[t] + 3);
  // A fin on an edge at the contour (an edge of three wall faces or more,
  // which a scan's reading keeps): no cap can make a manifold surface
  // there.
  const Halfedges wall_h = halfedges_of(joined);
  if (edge_faults(joined, wall_h).crowded_edges > 0) return "(arete de paroi a plus de deux faces au bord)";
  std::vector<int32_t> cap_points = r.cap;
  std::sort(cap_points.begin(), cap_points.end());
  cap_points.erase(std::unique(cap_points.begin(), cap_points.end()), cap_points.end());
  // One fan round each point once the cap is in, but where borders meet:
  // the wall's faces round a point that k borders pass make k fans, and a
  // cap closes its own border's passes only, merging a fan into the next
  // at each (three holes meeting at a point leave two fans for the others'
  // caps to join).
  std::vector<size_t> at_contour;  // places in cap_points
  std::vector<int32_t> contour_points;
  for (size_t i = 0; i < cap_points.size(); ++i)
    if (cap_points[i] < static_cast<int32_t>(passes.size()) && passes[cap_points[i]] > 0) {
      at_contour.push_back(i);
      contour_points.push_back(cap_points[i]);
    }
  const std::vector<int> wall_fans = fans_round(joined, wall_h, contour_points);
  std::vector<int> fans(cap_points.size(), 1);
  for (size_t k = 0; k < at_contour.size(); ++k)
    fans[at_contour[k]] = std::max(1, wall_fans[k] - passes[contour_points[k]]);
  joined.pts.insert(joined.pts.end(), r.created.begin(), r.created.end());
  joined.tris.insert(joined.tris.end(), r.cap.begin(), r.cap.end());
  const Halfedges h = halfedges_of(joined);
  const ManifoldFaults f = manifold_faults(joined, h);
  if (f.repeated_corners > 0 || f.doubled_edges > 0) return "(arete du cap le long d'une arete de paroi)";
  const int64_t pinched = first_pinched_of(joined, h, cap_points, fans);
  if (pinched < 0) return "";
  return "(plusieurs eventails de faces en " + point_text(joined, pinched) + ")";
}

// Whether every created point lies in the box the hole's wall was taken
// from: beyond it the run's wall queries and the verdict see no wall, so a
// crossing there would go unseen (a fairing that flew off, say).
bool stays_within_reach(const HoleWall& w, const std::vector<double>& created) {
  for (size_t i = 0; i < created.size(); i += 3)
    for (int a = 0; a < 3; ++a)
      if (!(created[i + a] >= w.lo[a] && created[i + a] <= w.hi[a])) return false;
  return true;
}

// Appends the hole's created points and its cap, renumbered from the
// hole's wall to the whole mesh.
void join_cap(const HoleWall& w, const HoleResult& r, MeshArrays* out) {
  const int32_t np = static_cast<int32_t>(w.mesh.pts.size() / 3);
  const int64_t base = static_cast<int64_t>(out->pts.size() / 3);
  if (base + static_cast<int64_t>(r.created.size() / 3) > INT32_MAX)
    fail(EXIT_BAD_INPUT, "maillage trop grand : plus de 2^31 points une fois les trous bouches\n");
  out->pts.insert(out->pts.end(), r.created.begin(), r.created.end());
  for (const int32_t v : r.cap) out->tris.push_back(v < np ? w.mesh_point[v] : static_cast<int32_t>(base + (v - np)));
}

// The mesh with the caps that are filled and not left out, in hole order;
// owner gets each cap triangle's index in results.
MeshArrays with_caps(const MeshArrays& mesh, const std::vector<HoleRun>& runs,
                     const std::vector<HoleResult>& results, std::vector<int32_t>* owner) {
  MeshArrays result = mesh;
  owner->clear();
  for (size_t k = 0; k < runs.size(); ++k) {
    if (!results[k].filled || results[k].left_out) continue;
    join_cap(runs[k].wall, results[k], &result);
    owner->resize(result.tris.size() / 3 - mesh.tris.size() / 3, static_cast<int32_t>(k));
  }
  return result;
}

// The caps of `result` crossing each other, into their verdicts; judged
// at the scale of the run in the smallest unit, as each run's own verdict
// is.
void check_caps_against_each_other(const MeshArrays& mesh, const MeshArrays& result, const std::vector<HoleRun>& runs,
                                   const std::vector<int32_t>& owner, std::vector<HoleResult>* results) {
  int exponent = 0;
  for (const HoleRun& run : runs) exponent = std::max(exponent, run.points_exponent);
  // A copy only when the points change: the result holds the whole mesh.
  std::vector<double> scaled;
  if (exponent != 0) {
    scaled = result.pts;
    scale_points(scaled.data(), scaled.size(), exponent);
  }
  const std::vector<int64_t> crossings =
      crossings_between_caps(exponent != 0 ? scaled : result.pts, std::vector<int32_t>(result.tris.begin() + mesh.tris.size(), result.tris.end()),
                             owner, static_cast<int32_t>(results->size()));
  for (size_t k = 0; k < results->size(); ++k) {
    HoleResult& r = (*results)[k];
    if (!r.filled || r.left_out) continue;
    r.verdict.others_checked = true;
    r.verdict.other_crossings = crossings[k];
  }
}

// Marks the filled caps that cross something as left out; returns whether
// any was.
bool leave_out_crossing_caps(std::vector<HoleResult>* results) {
  bool any = false;
  for (HoleResult& r : *results)
    if (r.filled && !r.left_out && cap_crosses(r.verdict)) any = r.left_out = true;
  return any;
}

// The caps that cross the wall or themselves left out, the mesh with the
// others, and those checked against each other (from the start: what an
// earlier check found is cleared first).
MeshArrays caps_checked(const MeshArrays& mesh, const std::vector<HoleRun>& runs, std::vector<HoleResult>* results,
                        std::vector<int32_t>* owner) {
  for (HoleResult& r : *results) r.verdict.other_crossings = 0;
  leave_out_crossing_caps(results);
  MeshArrays result = with_caps(mesh, runs, *results, owner);
  check_caps_against_each_other(mesh, result, runs, *owner, results);
  return result;
}

// A fallback's cap that crosses another hole's gives way to the hole's
// first result: another coarse cap or fairing may bulge where the first
// did not, and cost a hole that passed its place beside it. Returns
// whether any did.
bool fallbacks_give_way(std::vector<HoleResult>* results) {
  bool gave_way = false;
  for (HoleResult& r : *results) {
    if (r.first_run.empty() || !r.filled || r.left_out || r.verdict.other_crossings == 0) continue;
    HoleResult first = std::move(r.first_run[0]);
    first.note = r.note.substr(0, r.note.size() - 1) + ", ecarte : son cap croisait celui d'un autre bord)";
    r = std::move(first);
    gave_way = true;
  }
  return gave_way;
}

}  // namespace

HoleResult collect_hole(const HoleRun& run) {
  HoleResult r;
  if (run.piece_on_border > 0) {
    r.set_aside = true;
    r.why_open = "les " + std::to_string(run.piece_on_border) +
                 " faces de sa piece ont tous leurs points sur lui : un cap la fermerait sur elle-meme, comme un debris "
                 "de numerisation (--holes " + std::to_string(run.index) + " le bouche quand meme)";
    return r;
  }
  if (run.coarse_in_wall > 0) {
    r.set_aside = true;
    r.why_open = "son cap grossier (points du bord seuls) traverse la paroi ou la recouvre en " +
                 std::to_string(run.coarse_in_wall) + " triangles, comme celui du bord exterieur d'une nappe (--holes " +
                 std::to_string(run.index) + " le bouche quand meme)";
    return r;
  }
  const std::string log = text_of(run.log);
  if (run.status != 0) {
    r.why_open = "pellumatic a echoue (statut " + std::to_string(run.status) + ") : " + last_line(log);
    return r;
  }
  const int32_t np = static_cast<int32_t>(run.wall.mesh.pts.size() / 3);
  const RunOutput out = load_output(run.out.c_str(), np);
  Positions taken;
  // The verdict is judged at the run's scale, the created points then
  // brought back to the wall's.
  std::vector<double> pts = run.wall.mesh.pts;
  scale_points(pts.data(), pts.size(), run.points_exponent);
  const std::vector<double>& created = chosen_positions(out, POS_LAST_WRITTEN, run.out.c_str(), &taken);
  pts.insert(pts.end(), created.begin(), created.end());
  r.created = created;
  scale_points(r.created.data(), r.created.size(), -run.points_exponent);
  r.cap = out.tris;
  const bool flipped = flip_slivers(pts, run.wall.loop.verts, &r.cap) > 0;
  std::string fault = join_fault(run.wall, r);
  // The flips are kept only when the cap still joins the wall cleanly: a
  // side flipped between two wall points may run along a wall edge.
  if (flipped && !fault.empty()) {
    r.cap = out.tris;
    fault = join_fault(run.wall, r);
  }
  if (!fault.empty()) {
    r.why_open = "le cap ne se raccorde pas a la paroi en une surface manifold " + fault;
    return r;
  }
  if (!stays_within_reach(run.wall, r.created)) {
    r.left_the_wall = true;
    r.why_open = "le cap sort de la zone de paroi examinee autour du bord";
    // Whether its remesh came to rest says whether another fairing may
    // bring it back.
    add_run_log(log, g_par.cg_tol, &r.verdict);
    return r;
  }
  r.verdict = cap_verdict(pts, run.wall.mesh.tris.data(), static_cast<int64_t>(run.wall.mesh.tris.size() / 3),
                          run.wall.loop.verts.data(), static_cast<int32_t>(run.wall.loop.verts.size()), r.cap);
  add_run_log(log, g_par.cg_tol, &r.verdict);
  r.filled = true;
  return r;
}

bool passed_alone(const HoleResult& r) { return r.filled && verdict_passed(r.verdict); }

bool fairing_may_mend(const HoleResult& r) {
  const bool at_rest = r.verdict.log_read && r.verdict.remesh_end == REMESH_STABLE;
  return at_rest && (r.left_the_wall || (r.filled && !verdict_passed(r.verdict)));
}

MeshArrays judge_caps(const MeshArrays& mesh, const std::vector<HoleRun>& runs, std::vector<HoleResult>* results) {
  // From the start: what an earlier judging left out is judged again.
  for (HoleResult& r : *results) r.left_out = false;
  std::vector<int32_t> owner;
  MeshArrays result = caps_checked(mesh, runs, results, &owner);
  if (fallbacks_give_way(results)) result = caps_checked(mesh, runs, results, &owner);
  if (leave_out_crossing_caps(results)) result = with_caps(mesh, runs, *results, &owner);
  return result;
}

Tally tally_holes(const std::vector<HoleRun>& runs, const std::vector<HoleResult>& results) {
  Tally tally;
  for (size_t k = 0; k < runs.size(); ++k) {
    const HoleResult& r = results[k];
    if (r.filled && !r.left_out) ++tally.filled;
    if (r.set_aside)
      tally.set_aside.push_back(runs[k].index);
    else if (!(r.filled && verdict_passed(r.verdict)))
      tally.failed.push_back(runs[k].index);
    const std::string text = r.set_aside   ? "laisse ouvert, " + r.why_open
                             : !r.filled   ? "non bouche, " + r.why_open + " : ECHEC"
                             : r.left_out ? verdict_text(r.verdict) + ", bord laisse ouvert"
                                          : verdict_text(r.verdict);
    fprintf(stderr, "  bord %d : %s%s\n", runs[k].index, text.c_str(), r.note.c_str());
  }
  return tally;
}

std::vector<size_t> first_caps_crossing_others(const std::vector<HoleResult>& results) {
  std::vector<size_t> holes;
  for (size_t k = 0; k < results.size(); ++k) {
    const HoleResult& r = results[k];
    if (r.filled && r.verdict.other_crossings > 0 && r.first_run.empty() && r.note.empty()) holes.push_back(k);
  }
  return holes;
}
