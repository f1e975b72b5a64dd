// How well pellumatic's patch continues the surface, on holes cut out of
// closed sample meshes, with the deleted faces kept as the truth.
//
//   pellumatic-patch-bench [--data DIR] [--config "OPTIONS"]... [--mesh FILE] [--save DIR]
//                          [--summary]
//
// The meshes come from Debian's libcgal-demo package (its data archive,
// unpacked into DIR when they are not there yet), scaled so that their
// median edge is 1.5 mm. From each, balls and bands of faces are removed
// around seeds drawn from a fixed sequence; a hole is kept when the rest is
// still a clean surface with one border and the removed faces form a disc.
// A few thin hollow parts are made too: a closed mesh with a copy of
// itself 0.8-1 mm inside, turned to face the cavity, and a hole through the
// outer skin only. Each hole is prepared as `pellumatic-mesh prepare` does
// (prepared_input, the coarse cap over the border) and run through
// pellumatic's own phase chain in drape mode, once per configuration: the
// defaults, and the opt-in options given by --config (by default those
// that `pellumatic-mesh fill` uses; every option that pellumatic does not
// know is dropped with a note, so a newer option can be listed before it
// lands). When the peer library was found at configure time, its hole
// filling (triangulate, refine and fair, its defaults) fills each hole too,
// from the wall alone, as a last column. Per hole and as medians it prints: mean and
// largest distance from the patch to the truth in % of the hole's
// diagonal, smallest angle, share of triangles under 20 degrees, mean
// crease across the contour against the truth's, whether the patch crosses
// the wall farther than --dbord from the contour, and the time of the
// chain. Not a test: the figures are measured, not checked.
#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/params.h"
#include "app/run.h"
#include "drape/drape.h"
#include "loops.h"
#include "mesh/fail.h"
#include "mesh/vec3.h"
#include "meshfile.h"
#include "pellufile.h"
#include "prepare.h"
#include "remesh/measures.h"
#include "topology.h"
#ifdef PELLUMATIC_BENCH_PEER
#include "patch_peer.h"
#endif

namespace {

const double k_pi = 3.141592653589793;
const double k_edge_mm = 1.5;  // median edge of every mesh after scaling
const char k_archive[] = "/usr/share/doc/libcgal-dev/data.tar.gz";

struct Source {
  const char* file;
  int holes;             // holes to cut
  double thin;           // > 0: a thin hollow part of this thickness, mm
};

// Organic, mechanical (flat faces, sharp edges, fillets) and smooth shapes.
const Source k_sources[] = {
    {"elephant.off", 7, 0},     {"fandisk.off", 8, 0},      {"blobby.off", 7, 0},
    {"cube-meshed.off", 6, 0},  {"couplingdown.off", 8, 0}, {"larger_sphere.off", 3, 1.0},
    {"ellipe0.003.off", 3, 0.6},
};

struct Hole {
  std::string name;
  std::string region;  // curved, flat, sharp; thin for the hollow parts
  MeshArrays wall;     // every point of the mesh, the faces left
  MeshArrays truth;    // the same points, the removed faces
  Loop loop;
  double diagonal;     // of the contour's bounding box, mm
  double sharpest;     // the contour's sharpest angle, degrees
};

// ---------------------------------------------------------------- meshes

uint64_t next_random(uint64_t* state) {
  *state = *state * 6364136223846793005ull + 1442695040888963407ull;
  return *state >> 33;
}

double uniform(uint64_t* state, double lo, double hi) {
  return lo + (hi - lo) * static_cast<double>(next_random(state) % 1000000) / 1e6;
}

Vec3 face_centroid(const MeshArrays& m, int64_t f) {
  const int32_t* t = &m.tris[3 * f];
  return (point_of(m, t[0]) + point_of(m, t[1]) + point_of(m, t[2])) / 3.0;
}

Vec3 face_normal(const MeshArrays& m, int64_t f) {
  const int32_t* t = &m.tris[3 * f];
  return unit_tri_normal(point_of(m, t[0]), point_of(m, t[1]), point_of(m, t[2]));
}

// Scales the mesh about the origin so that its median edge is k_edge_mm.
void scale_to_millimetres(MeshArrays* m) {
  std::vector<double> len;
  for (size_t f = 0; f < m->tris.size(); f += 3)
    for (int k = 0; k < 3; ++k)
      len.push_back(dist3(&m->pts[3 * m->tris[f + k]], &m->pts[3 * m->tris[f + (k + 1) % 3]]));
  std::nth_element(len.begin(), len.begin() + len.size() / 2, len.end());
  const double s = k_edge_mm / len[len.size() / 2];
  for (double& x : m->pts) x *= s;
}

// The closed mesh with its faces turned, if need be, so that its normals
// point out of the volume it encloses (positive signed volume).
MeshArrays facing_out(const MeshArrays& m) {
  double volume = 0;
  for (size_t f = 0; f < m.tris.size(); f += 3) {
    double c[3];
    cross3(&m.pts[3 * m.tris[f + 1]], &m.pts[3 * m.tris[f + 2]], c);
    volume += dot3(&m.pts[3 * m.tris[f]], c);
  }
  MeshArrays out = m;
  if (volume < 0)
    for (size_t f = 0; f < out.tris.size(); f += 3) std::swap(out.tris[f + 1], out.tris[f + 2]);
  return out;
}

// The mesh and, inside it, a copy moved `thickness` along the inward vertex
// normals with its faces turned round, so that both skins face away from
// the material between them.
MeshArrays hollow(const MeshArrays& closed, double thickness) {
  const MeshArrays m = facing_out(closed);
  const int64_t np = static_cast<int64_t>(m.pts.size() / 3);
  std::vector<Vec3> normal(np, Vec3(0, 0, 0));
  for (size_t f = 0; f < m.tris.size() / 3; ++f) {
    double n[3];
    const int32_t* t = &m.tris[3 * f];
    tri_normal3(&m.pts[3 * t[0]], &m.pts[3 * t[1]], &m.pts[3 * t[2]], n);
    for (int k = 0; k < 3; ++k) normal[t[k]] += Vec3(n[0], n[1], n[2]);
  }
  MeshArrays out = m;
  for (int64_t v = 0; v < np; ++v) {
    const Vec3 p = point_of(m, v) - normal[v].normalized() * thickness;
    out.pts.insert(out.pts.end(), {p[0], p[1], p[2]});
  }
  for (size_t f = 0; f < m.tris.size(); f += 3)
    out.tris.insert(out.tris.end(), {static_cast<int32_t>(m.tris[f] + np),
                                     static_cast<int32_t>(m.tris[f + 2] + np),
                                     static_cast<int32_t>(m.tris[f + 1] + np)});
  return out;
}

// Faces across each edge of each face (-1 on a border), from the directed
// edges.
std::vector<int32_t> face_neighbours(const MeshArrays& m, const Halfedges& h) {
  std::vector<int32_t> nb(m.tris.size(), -1);
  for (size_t f = 0; f < m.tris.size() / 3; ++f)
    for (int k = 0; k < 3; ++k) {
      const int64_t e = find_half(h, m.tris[3 * f + (k + 1) % 3], m.tris[3 * f + k]);
      if (e >= 0) nb[3 * f + k] = h.edges[e].tri;
    }
  return nb;
}

// A ball (all faces whose centroid lies within r of the seed's) or a band
// (within a strip of half-width w and half-length r across the seed,
// measured in the seed's tangent plane), grown from the seed face across
// edges so that it is connected.
std::vector<uint8_t> grow_region(const MeshArrays& m, const std::vector<int32_t>& nb,
                                 int32_t seed, bool band, double r, double w, double turn) {
  const Vec3 c0 = face_centroid(m, seed), n0 = face_normal(m, seed);
  Vec3 d = cross(n0, std::fabs(n0[0]) < 0.9 ? Vec3(1, 0, 0) : Vec3(0, 1, 0)).normalized();
  const Vec3 e = cross(n0, d);
  d = d * cos(turn) + e * sin(turn);
  const Vec3 across = cross(n0, d);
  auto inside = [&](int32_t f) {
    const Vec3 p = face_centroid(m, f) - c0;
    if (!band) return p.norm() <= r;
    return std::fabs(dot(p, d)) <= r && std::fabs(dot(p, across)) <= w && std::fabs(dot(p, n0)) <= r;
  };
  std::vector<uint8_t> in(m.tris.size() / 3, 0);
  std::vector<int32_t> queue = {seed};
  in[seed] = 1;
  for (size_t q = 0; q < queue.size(); ++q)
    for (int k = 0; k < 3; ++k) {
      const int32_t g = nb[3 * queue[q] + k];
      if (g >= 0 && !in[g] && inside(g)) {
        in[g] = 1;
        queue.push_back(g);
      }
    }
  return in;
}

// V - E + F of the removed faces: 1 for a disc.
int64_t euler_characteristic(const MeshArrays& part) {
  std::vector<int32_t> verts(part.tris.begin(), part.tris.end());
  std::sort(verts.begin(), verts.end());
  const int64_t nv = std::unique(verts.begin(), verts.end()) - verts.begin();
  std::vector<std::pair<int32_t, int32_t>> edges;
  for (size_t f = 0; f < part.tris.size(); f += 3)
    for (int k = 0; k < 3; ++k) {
      const int32_t a = part.tris[f + k], b = part.tris[f + (k + 1) % 3];
      edges.push_back({std::min(a, b), std::max(a, b)});
    }
  std::sort(edges.begin(), edges.end());
  const int64_t ne = std::unique(edges.begin(), edges.end()) - edges.begin();
  return nv - ne + static_cast<int64_t>(part.tris.size() / 3);
}

// flat: every normal within 3 degrees of the mean; sharp: two neighbouring
// faces of the region or its rim meet at more than 60 degrees; else
// curved.
std::string classify(const MeshArrays& m, const std::vector<int32_t>& nb,
                     const std::vector<uint8_t>& in) {
  Vec3 mean(0, 0, 0);
  double sharpest = 1.0, widest = 1.0;
  for (size_t f = 0; f < in.size(); ++f) {
    if (!in[f]) continue;
    const Vec3 n = face_normal(m, f);
    mean += n;
    for (int k = 0; k < 3; ++k)
      if (nb[3 * f + k] >= 0) sharpest = std::min(sharpest, dot(n, face_normal(m, nb[3 * f + k])));
  }
  mean.normalize();
  for (size_t f = 0; f < in.size(); ++f)
    if (in[f]) widest = std::min(widest, dot(face_normal(m, f), mean));
  if (sharpest < cos(60 * k_pi / 180)) return "sharp";
  if (widest > cos(3 * k_pi / 180)) return "flat";
  return "curved";
}

// Cuts the region out of the mesh; false unless what is left is a clean
// surface whose one new border (beside those it had) is the region's and
// the region is a disc.
bool cut_hole(const MeshArrays& m, const std::vector<uint8_t>& in, size_t borders_before,
              Hole* hole) {
  hole->wall.pts = m.pts;
  hole->truth.pts = m.pts;
  hole->wall.tris.clear();
  hole->truth.tris.clear();
  for (size_t f = 0; f < in.size(); ++f) {
    MeshArrays& to = in[f] ? hole->truth : hole->wall;
    to.tris.insert(to.tris.end(), m.tris.begin() + 3 * f, m.tris.begin() + 3 * f + 3);
  }
  if (hole->truth.tris.size() < 3 * 8 || euler_characteristic(hole->truth) != 1) return false;
  const Halfedges h = halfedges_of(hole->wall);
  const ManifoldFaults faults = manifold_faults(hole->wall, h);
  if (faults.repeated_corners || faults.doubled_edges || faults.pinched_vertex >= 0) return false;
  std::vector<Loop> loops = find_loops(hole->wall, h);
  if (loops.size() != borders_before + 1) return false;
  hole->loop = loops[longest_loop([&] {
    std::vector<LoopStats> s;
    for (const Loop& l : loops) s.push_back(loop_stats(hole->wall, l));
    return s;
  }())];
  const LoopStats s = loop_stats(hole->wall, hole->loop);
  hole->diagonal = (s.hi - s.lo).norm();
  return hole->loop.verts.size() >= 6;
}

// The holes of one source mesh: seeds from a sequence fixed by the mesh's
// position in the list, balls and bands in turn, of 4 to 9 edges across
// (bands 1.5 to 3 edges wide); on a hollow part only faces of the outer
// skin are seeds.
std::vector<Hole> holes_of(const Source& src, const MeshArrays& closed, uint64_t seed_state) {
  const MeshArrays m = src.thin > 0 ? hollow(closed, src.thin) : closed;
  const Halfedges h = halfedges_of(m);
  const std::vector<int32_t> nb = face_neighbours(m, h);
  const int32_t seed_faces = static_cast<int32_t>(closed.tris.size() / 3);
  std::vector<Hole> out;
  for (int attempt = 0; attempt < 2000 && static_cast<int>(out.size()) < src.holes; ++attempt) {
    const bool band = src.thin <= 0 && out.size() % 2 == 1;
    const int32_t seed = static_cast<int32_t>(next_random(&seed_state) % seed_faces);
    const double r = k_edge_mm * uniform(&seed_state, src.thin > 0 ? 4.5 : 4.0, src.thin > 0 ? 6.0 : 9.0);
    const double w = k_edge_mm * uniform(&seed_state, 1.5, 3.0);
    const double turn = uniform(&seed_state, 0, k_pi);
    const std::vector<uint8_t> in = grow_region(m, nb, seed, band, r, w, turn);
    Hole hole;
    if (!cut_hole(m, in, 0, &hole)) continue;
    hole.region = src.thin > 0 ? "thin" : classify(m, nb, in);
    char name[96];
    snprintf(name, sizeof name, "%.*s %s %zu", static_cast<int>(strcspn(src.file, ".")), src.file,
             band ? "band" : "ball", out.size());
    hole.name = name;
    out.push_back(std::move(hole));
  }
  return out;
}

// ---------------------------------------------------------------- figures

struct Figures {
  bool ok = false;
  int64_t tris = 0;
  double mean_pct = 0, max_pct = 0;  // distance to the truth, % of the diagonal
  double min_angle = 0;              // degrees
  double under20 = 0;                // share of triangles, %
  int64_t under5 = 0;                // triangles under 5 degrees
  double crease = 0;                 // mean dihedral across the contour, degrees
  bool crosses = false;
  std::string side;  // material side decided by the vote
  double seconds = 0;
};

double dihedral_deg(const Vec3& a, const Vec3& b) {
  const double c = std::max(-1.0, std::min(1.0, dot(a, b)));
  return acos(c) * 180 / k_pi;
}

// Unit normal of triangle t of a list, the corners read from pos.
Vec3 normal_at(const double* pos, const int32_t* t) {
  const Vec3 a(pos + 3 * static_cast<int64_t>(t[0])), b(pos + 3 * static_cast<int64_t>(t[1])),
      c(pos + 3 * static_cast<int64_t>(t[2]));
  return unit_tri_normal(a, b, c);
}

// Mean dihedral between the triangle of `tris` on each contour edge (run
// the way the loop runs) and the wall face beyond it.
double mean_crease(const Hole& hole, const double* pos, const int32_t* tris, int64_t count) {
  std::map<std::pair<int32_t, int32_t>, int64_t> on_edge;
  for (int64_t t = 0; t < count; ++t)
    for (int k = 0; k < 3; ++k) on_edge[{tris[3 * t + k], tris[3 * t + (k + 1) % 3]}] = t;
  double sum = 0;
  int64_t n = 0;
  const size_t len = hole.loop.verts.size();
  for (size_t j = 0; j < len; ++j) {
    const auto it = on_edge.find({hole.loop.verts[j], hole.loop.verts[(j + 1) % len]});
    if (it == on_edge.end()) continue;
    const Vec3 wall = normal_at(hole.wall.pts.data(), &hole.wall.tris[3 * hole.loop.faces[j]]);
    sum += dihedral_deg(normal_at(pos, tris + 3 * it->second), wall);
    n += 1;
  }
  return n ? sum / n : 0.0;
}

// The contour's sharpest angle within the surface, degrees: at each
// contour point the sum of the truth's angles there. No patch can have a
// smallest angle above it.
double sharpest_contour_angle(const Hole& hole) {
  std::map<int32_t, double> sum;
  for (const int32_t v : hole.loop.verts) sum[v] = 0;
  const std::vector<int32_t>& t = hole.truth.tris;
  for (size_t f = 0; f < t.size(); f += 3)
    for (int k = 0; k < 3; ++k) {
      const auto it = sum.find(t[f + k]);
      if (it == sum.end()) continue;
      const Vec3 o = point_of(hole.truth, t[f + k]);
      const Vec3 a = (point_of(hole.truth, t[f + (k + 1) % 3]) - o).normalized();
      const Vec3 b = (point_of(hole.truth, t[f + (k + 2) % 3]) - o).normalized();
      it->second += dihedral_deg(a, b);
    }
  double least = 360;
  for (const auto& e : sum) least = std::min(least, e.second);
  return least;
}

double distance_to_truth(const Hole& hole, const double* p) {
  double best = INFINITY;
  const std::vector<int32_t>& t = hole.truth.tris;
  const double* q = hole.truth.pts.data();
  for (size_t f = 0; f < t.size(); f += 3)
    best = std::min(best, dist_point_tri(p, q + 3 * t[f], q + 3 * t[f + 1], q + 3 * t[f + 2]));
  return best;
}

// A patch to measure: its points (the wall's, then its own) and its
// triangles, whichever filler made it.
struct PatchView {
  const double* pos;
  int64_t points;
  const int32_t* tris;
  int64_t count;
};

// Distances from the created points and the triangles' centroids.
void truth_distances(const Hole& hole, const PatchView& p, Figures* fig) {
  const double* pos = p.pos;
  double sum = 0, most = 0;
  int64_t n = 0;
  auto add = [&](const double* p) {
    const double d = distance_to_truth(hole, p);
    sum += d;
    most = std::max(most, d);
    n += 1;
  };
  for (int64_t v = hole.wall.pts.size() / 3; v < p.points; ++v) add(pos + 3 * v);
  for (int64_t t = 0; t < p.count; ++t) {
    double c[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
      for (int x = 0; x < 3; ++x) c[x] += pos[3 * static_cast<int64_t>(p.tris[3 * t + k]) + x] / 3;
    add(c);
  }
  fig->mean_pct = 100 * (n ? sum / n : 0) / hole.diagonal;
  fig->max_pct = 100 * most / hole.diagonal;
}

void angle_figures(const PatchView& p, Figures* fig) {
  const double* pos = p.pos;
  fig->min_angle = 90;
  int64_t under20 = 0;
  for (int64_t t = 0; t < p.count; ++t) {
    const int32_t* c = p.tris + 3 * t;
    const double a = tri_min_angle(pos + 3 * static_cast<int64_t>(c[0]), pos + 3 * static_cast<int64_t>(c[1]),
                                   pos + 3 * static_cast<int64_t>(c[2])) * 180 / k_pi;
    fig->min_angle = std::min(fig->min_angle, a);
    under20 += a < 20;
    fig->under5 += a < 5;
  }
  fig->tris = p.count;
  fig->under20 = p.count ? 100.0 * under20 / p.count : 0;
}

// Whether a cap triangle crosses the wall farther than --dbord from the
// contour, by the draping's own detection.
bool crosses_wall(const InputMesh& in, const PatchView& p) {
  // The border record without its index: distances to the contour by the
  // plain loop, the same doubles.
  const Border B = {in.n, in.contour, in.pts, 0.0};
  const Tris T = {const_cast<int32_t*>(p.tris), p.count, p.count};
  Wallgrid G;
  wallgrid_fill(&G, in.np, in.nf, in.pts, in.faces);
  std::vector<std::vector<int32_t>> store(omp_get_max_threads(), std::vector<int32_t>(in.nf));
  std::vector<int32_t*> buffers;
  for (auto& s : store) buffers.push_back(s.data());
  std::vector<uint8_t> far_tri(p.count);
  const Detection d = drape_detect(&G, &B, &T, p.pos, buffers.data(), far_tri.data());
  wallgrid_free(&G);
  return d.nfar > 0;
}

// Standard error sent to a file (a scratch file when none is given) for
// the record's lifetime.
struct StderrTo {
  FILE* file;
  int saved;
  explicit StderrTo(FILE* to) : file(to), saved(dup(2)) {
    fflush(stderr);
    if (file) dup2(fileno(file), 2);
  }
  ~StderrTo() {
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
  }
};

// Runs the chain with its log caught; returns the sign of the material
// side it decided ("+1", "-1", or "0" when it left the side undecided).
std::string quiet_chain(const InputMesh& in, ChainResult* r) {
  FILE* log = tmpfile();
  {
    StderrTo caught(log);
    try {
      run_phases(&in, MODE_DRAPE, r, nullptr);
    } catch (const RunFailure&) {
      chain_free(r);
    }
  }
  std::string text;
  if (log) {
    rewind(log);
    char line[512];
    while (fgets(line, sizeof line, log)) text += line;
    fclose(log);
  }
  if (text.find("cote indecis") != std::string::npos) return "0";
  const size_t at = text.find("cote matiere : signe ");
  return at == std::string::npos ? "" : text.substr(at + 21, 2);
}

void patch_figures(const Hole& hole, const InputMesh& in, const PatchView& p, Figures* fig) {
  truth_distances(hole, p, fig);
  angle_figures(p, fig);
  fig->crease = mean_crease(hole, p.pos, p.tris, p.count);
  fig->crosses = crosses_wall(in, p);
}

Figures measure(const Hole& hole, const InputMesh& in, const std::vector<std::string>& options) {
  std::vector<std::string> words = {"pellumatic", "--drape", "-", "-"};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  g_par = k_default_params;
  parse_command_line(static_cast<int>(argv.size()), argv.data());
  Figures fig;
  ChainResult r = {};
  const double t0 = omp_get_wtime();
  fig.side = quiet_chain(in, &r);
  fig.seconds = omp_get_wtime() - t0;
  if (r.V.pos == nullptr) return fig;
  const double* pos = r.extras.draped ? r.extras.draped : r.extras.faired ? r.extras.faired : r.V.pos;
  patch_figures(hole, in, PatchView{pos, r.V.count, r.T.tris, r.T.count}, &fig);
  fig.ok = true;
  chain_free(&r);
  g_par = k_default_params;
  return fig;
}

#ifdef PELLUMATIC_BENCH_PEER
// The peer library's filling of the same hole, from the wall alone (it
// makes its own coarse patch), measured the same way.
Figures measure_peer(const Hole& hole, const InputMesh& in) {
  Figures fig;
  const PeerPatch p = peer_fill(hole.wall.pts, hole.wall.tris);
  fig.seconds = p.seconds;
  fig.side = "-";
  if (!p.ok || p.tris.empty()) return fig;
  patch_figures(hole, in,
                PatchView{p.pos.data(), static_cast<int64_t>(p.pos.size() / 3), p.tris.data(),
                          static_cast<int64_t>(p.tris.size() / 3)},
                &fig);
  fig.ok = true;
  return fig;
}
#endif

// ---------------------------------------------------------------- report

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// The options as words, those that pellumatic does not know dropped with
// a note on stderr.
std::vector<std::string> known_options(const std::string& text) {
  std::vector<std::string> words, kept;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(' ', at);
    const std::string w = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!w.empty()) words.push_back(w);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    std::vector<std::string> probe = {"pellumatic", "--drape", "-", "-", words[i], words[i + 1]};
    std::vector<char*> argv;
    for (std::string& w : probe) argv.push_back(&w[0]);
    bool known = true;
    FILE* null = fopen("/dev/null", "w");
    {
      StderrTo quiet(null);
      try {
        parse_command_line(6, argv.data());
      } catch (const RunFailure&) {
        known = false;
      }
    }
    if (null) fclose(null);
    g_par = k_default_params;
    if (known) {
      kept.push_back(words[i]);
      kept.push_back(words[i + 1]);
    } else {
      fprintf(stderr, "option %s inconnue de pellumatic : laissee de cote\n", words[i].c_str());
    }
  }
  return kept;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s.empty() ? "(defaults)" : s;
}

void print_summary(const std::vector<Hole>& holes, const std::vector<std::vector<Figures>>& figs,
                   const std::vector<std::string>& names) {
  printf("\n| figure (medians over %zu holes) |", holes.size());
  for (const std::string& n : names) printf(" %s |", n.c_str());
  printf("\n|---|");
  for (size_t c = 0; c < names.size(); ++c) printf("---|");
  printf("\n");
  auto row = [&](const char* label, auto value, const char* fmt) {
    printf("| %s |", label);
    for (size_t c = 0; c < names.size(); ++c) {
      std::vector<double> v;
      for (size_t h = 0; h < holes.size(); ++h)
        if (figs[c][h].ok && holes[h].region != "thin") v.push_back(value(figs[c][h]));
      printf(fmt, median(v));
      printf(" |");
    }
    printf("\n");
  };
  row("mean distance to the truth, % of the diagonal", [](const Figures& f) { return f.mean_pct; }, " %.2f");
  row("largest distance to the truth, % of the diagonal", [](const Figures& f) { return f.max_pct; }, " %.2f");
  row("smallest angle, degrees", [](const Figures& f) { return f.min_angle; }, " %.1f");
  row("triangles under 20 degrees, %", [](const Figures& f) { return f.under20; }, " %.1f");
  row("mean crease across the contour / the truth's", [](const Figures& f) { return f.crease; }, " %.1f");
  row("seconds per hole", [](const Figures& f) { return f.seconds; }, " %.3f");
  auto count_row = [&](const char* label, auto pred, bool thin) {
    printf("| %s |", label);
    for (size_t c = 0; c < names.size(); ++c) {
      int n = 0, of = 0;
      for (size_t h = 0; h < holes.size(); ++h) {
        if ((holes[h].region == "thin") != thin) continue;
        of += 1;
        n += figs[c][h].ok && pred(figs[c][h], holes[h]);
      }
      printf(" %d of %d |", n, of);
    }
    printf("\n");
  };
  count_row("holes with a triangle under 5 degrees", [](const Figures& f, const Hole&) { return f.under5 > 0; }, false);
  count_row("... of those, where the contour does not force it (sharpest contour angle above 5)",
            [](const Figures& f, const Hole& h) { return f.under5 > 0 && h.sharpest > 5; }, false);
  count_row("holes whose patch crosses the wall", [](const Figures& f, const Hole&) { return f.crosses; }, false);
  count_row("thin parts whose patch crosses the wall", [](const Figures& f, const Hole&) { return f.crosses; }, true);
  count_row("thin parts whose material side was voted wrong (+1)", [](const Figures& f, const Hole&) { return f.side == "+1"; }, true);
  count_row("thin parts left undecided, nothing pushed", [](const Figures& f, const Hole&) { return f.side == "0"; }, true);
}

}  // namespace

int main(int argc, char** argv) {
  std::string data = PELLUMATIC_BENCH_DATA;
  std::vector<std::string> configs;
  bool rows = true;
  std::string only;  // one source mesh alone, by file name
  std::string save;  // directory to keep each hole's input file in
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--data") && i + 1 < argc) data = argv[++i];
    else if (!strcmp(argv[i], "--config") && i + 1 < argc) configs.push_back(argv[++i]);
    else if (!strcmp(argv[i], "--summary")) rows = false;
    else if (!strcmp(argv[i], "--mesh") && i + 1 < argc) only = argv[++i];
    else if (!strcmp(argv[i], "--save") && i + 1 < argc) save = argv[++i];
    else {
      fprintf(stderr, "usage : pellumatic-patch-bench [--data DIR] [--config \"OPTIONS\"]... [--mesh FILE] [--save DIR] [--summary]\n");
      return 2;
    }
  }
  if (configs.empty()) configs.push_back("--relax 3 --side-vote 1 --fair-order 3");
  std::vector<std::vector<std::string>> options = {{}};
  for (const std::string& c : configs) options.push_back(known_options(c));
  std::vector<std::string> names;
  for (const auto& o : options) names.push_back(joined(o));
#ifdef PELLUMATIC_BENCH_PEER
  names.push_back("peer library (triangulate, refine, fair)");
#endif

  std::vector<Hole> holes;
  uint64_t stream = 12;
  for (const Source& src : k_sources) {
    if (!only.empty() && only != src.file) {
      stream++;
      continue;
    }
    const std::string path = data + "/" + src.file;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      const std::string cmd = "mkdir -p '" + data + "' && tar xzf " + k_archive + " -C '" + data +
                              "' --strip-components=2 data/meshes/" + src.file;
      if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "%s introuvable (paquet libcgal-demo ?)\n", path.c_str());
        return 2;
      }
    }
    try {
      Halfedges h;
      MeshArrays m = read_wall_mesh(path.c_str(), &h);
      scale_to_millimetres(&m);
      const std::vector<Hole> got = holes_of(src, m, stream++ * 0x9e3779b97f4a7c15ull);
      holes.insert(holes.end(), got.begin(), got.end());
    } catch (const RunFailure&) {
      return 2;
    }
  }

  for (Hole& h : holes) h.sharpest = sharpest_contour_angle(h);
  std::vector<std::vector<Figures>> figs(names.size(), std::vector<Figures>(holes.size()));
  if (rows) {
    printf("| hole | region | truth faces | contour (sharpest angle) | ");
    for (const std::string& n : names)
      printf("%s: tris, mean / max %%, min angle, <20 %%, crease, side, crosses, s | ", n.c_str());
    printf("truth crease |\n|---|---|---|---|");
    for (size_t c = 0; c < names.size(); ++c) printf("---|");
    printf("---|\n");
  }
  std::vector<double> truth_crease(holes.size());
  for (size_t h = 0; h < holes.size(); ++h) {
    const Hole& hole = holes[h];
    InputMesh in = prepared_input(hole.wall, hole.loop);
    if (!save.empty()) {
      std::string file = hole.name;
      std::replace(file.begin(), file.end(), ' ', '_');
      try {
        save_input((save + "/" + file + ".bin").c_str(), in);
      } catch (const RunFailure&) {  // its line is printed: a directory that is not there
        input_free(&in);
        return 2;
      }
    }
    truth_crease[h] = mean_crease(hole, hole.truth.pts.data(), hole.truth.tris.data(),
                                  static_cast<int64_t>(hole.truth.tris.size() / 3));
    for (size_t c = 0; c < options.size(); ++c) figs[c][h] = measure(hole, in, options[c]);
#ifdef PELLUMATIC_BENCH_PEER
    figs[options.size()][h] = measure_peer(hole, in);
#endif
    input_free(&in);
    if (!rows) continue;
    printf("| %s | %s | %zu | %zu (%.1f) | ", hole.name.c_str(), hole.region.c_str(),
           hole.truth.tris.size() / 3, hole.loop.verts.size(), hole.sharpest);
    for (size_t c = 0; c < names.size(); ++c) {
      const Figures& f = figs[c][h];
      if (!f.ok) {
        printf("failed | ");
        continue;
      }
      printf("%lld, %.2f / %.2f, %.1f, %.1f, %.1f, %s, %s, %.3f | ", static_cast<long long>(f.tris),
             f.mean_pct, f.max_pct, f.min_angle, f.under20, f.crease, f.side.c_str(),
             f.crosses ? "yes" : "no", f.seconds);
    }
    printf("%.1f |\n", truth_crease[h]);
    fflush(stdout);
  }
  print_summary(holes, figs, names);
  std::vector<double> tc;
  for (size_t h = 0; h < holes.size(); ++h)
    if (holes[h].region != "thin") tc.push_back(truth_crease[h]);
  printf("\nmedian crease of the truth across the contour: %.1f degrees\n", median(tc));
  return 0;
}
