// Whole remeshes of generated caps: the result is a sound cap over the same
// opening, and the same for every run and every thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/params.h"
#include "fixtures.h"
#include "remesh/remesh.h"
#include "sizing/border.h"
#include "support.h"

namespace {

// The stores after a remesh of a fixture, with the remesher's log.
struct Remeshed {
  FixtureMesh mesh;
  Verts V = {};
  Tris T = {};
  Keyset K = {};
  std::string log;  // the remesh lines, without the target line
  int32_t np = 0;

  // Frees the three stores. An implicit copy would hand the same stores to a second destructor, so
  // a Remeshed travels by unique_ptr or by reference.
  ~Remeshed() {
    verts_free(&V);
    tris_free(&T);
    keyset_free(&K);
  }
};

// Runs the remesh on its own copy of the mesh. g_par must be set beforehand: the rim given to the
// stores is read from it here.
std::unique_ptr<Remeshed> remesh_fixture(const FixtureMesh& mesh) {
  auto r = std::make_unique<Remeshed>();
  r->mesh = mesh;
  FixtureMesh& m = r->mesh;
  // Points take three doubles each. This is also the index of the first created point, as created
  // points follow the wall points in the store.
  r->np = static_cast<int32_t>(m.pts.size() / 3);
  const int32_t nf = static_cast<int32_t>(m.faces.size() / 3);
  const int32_t n = static_cast<int32_t>(m.contour.size());
  const int32_t ncap = static_cast<int32_t>(m.cap.size() / 3);
  stores_setup(&r->V, &r->T, r->np, m.pts.data(), ncap, m.cap.data(), g_par.rim);
  r->K = keyset_build(m.contour.data(), n);
  testing::internal::CaptureStderr();
  const InputMesh in = {r->np, nf, n, ncap, m.pts.data(), m.faces.data(), m.contour.data(),
                        m.cap.data()};
  Border B = border_setup(&in, &r->V);
  const std::string target_line = testing::internal::GetCapturedStderr();
  // A second capture, so that r->log starts with the remesher's own first line; expect_remesh_log
  // reads pass 0 from there.
  testing::internal::CaptureStderr();
  remesh(&r->V, &r->T, &B, &r->K, r->np);
  r->log = testing::internal::GetCapturedStderr();
  border_free(&B);
  EXPECT_EQ(target_line.rfind("  cible : bord min", 0), 0u) << target_line;
  return r;
}

using Edge2 = std::pair<int32_t, int32_t>;

// Directed boundary edges of a triangle list: those whose reverse is absent.
std::set<Edge2> boundary(const std::vector<int32_t>& tris) {
  // The set drops repeats, so an edge run twice the same way goes unnoticed here; expect_sound_cap
  // counts those itself. For triangles (0, 1, 2) and (0, 2, 3), 2-0 and 0-2 cancel out, which
  // leaves 0-1, 1-2, 2-3 and 3-0.
  std::set<Edge2> directed;
  for (size_t t = 0; t < tris.size(); t += 3)
    for (int k = 0; k < 3; ++k) directed.insert({tris[t + k], tris[t + (k + 1) % 3]});
  std::set<Edge2> out;
  for (const Edge2& e : directed)
    if (!directed.count({e.second, e.first})) out.insert(e);
  return out;
}

// A failed ASSERT leaves only this function; the calling test still goes on to its next check.
void expect_sound_cap(const Remeshed& r) {
  const int64_t nv = r.V.count;
  const std::vector<int32_t> tris(r.T.tris, r.T.tris + 3 * r.T.count);
  ASSERT_GT(r.T.count, 0);
  std::vector<char> used(static_cast<size_t>(nv), 0);
  std::set<std::vector<int32_t>> distinct;
  std::map<Edge2, int> directed;
  for (int64_t t = 0; t < r.T.count; ++t) {
    const int32_t* c = r.T.tris + 3 * t;
    for (int k = 0; k < 3; ++k) {
      // The range has to be an ASSERT: the corner indexes `used` just below.
      ASSERT_GE(c[k], 0);
      ASSERT_LT(c[k], nv);
      used[c[k]] = 1;
      directed[{c[k], c[(k + 1) % 3]}] += 1;
    }
    EXPECT_TRUE(c[0] != c[1] && c[1] != c[2] && c[2] != c[0]) << "triangle " << t;
    // Sorted corners make a triangle equal to its reverse. (0, 1, 2) and (0, 2, 1) laid back to
    // back share no directed edge, so the edge count below would let them pass.
    std::vector<int32_t> key(c, c + 3);
    std::sort(key.begin(), key.end());
    EXPECT_TRUE(distinct.insert(key).second) << "duplicate triangle " << t;
  }
  for (int64_t v = r.np; v < nv; ++v) EXPECT_TRUE(used[v]) << "created point " << v << " unused";
  // A consistently oriented manifold: no directed edge twice.
  for (const auto& e : directed) EXPECT_EQ(e.second, 1) << e.first.first << "-" << e.first.second;
  // The boundary is the contour, run in the direction the input cap ran it.
  EXPECT_EQ(boundary(tris), boundary(r.mesh.cap));
  // Edges are stored smaller index first, because the contour list may run the opposite way to the
  // cap's boundary. The direction is already settled by the comparison with the input cap.
  std::set<Edge2> contour;
  const std::vector<int32_t>& loop = r.mesh.contour;
  for (size_t i = 0; i < loop.size(); ++i) {
    const int32_t a = loop[i], b = loop[(i + 1) % loop.size()];
    contour.insert({std::min(a, b), std::max(a, b)});
  }
  std::set<Edge2> undirected_boundary;
  for (const Edge2& e : boundary(tris))
    undirected_boundary.insert({std::min(e.first, e.second), std::max(e.first, e.second)});
  EXPECT_EQ(undirected_boundary, contour);
  // Wall points stay where they were.
  EXPECT_EQ(memcmp(r.V.pos, r.mesh.pts.data(), r.mesh.pts.size() * sizeof(double)), 0);
}

// The log: numbered pass lines, the stable line unless the face ceiling or
// the pass limit ended the loop, the target range line and the closing line.
void expect_remesh_log(const Remeshed& r) {
  const std::vector<std::string> lines = log_lines(r.log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("  cible d'arete des points crees : min ", 0), 0u);
  EXPECT_EQ(lines.back().rfind("  remaillage : ", 0), 0u);
  size_t p = 0;
  long long splits = 0, collapses = 0, faces = -1;
  // The last two lines are left out, being the target range and closing lines. The expected number
  // is part of the format, so a pass out of sequence ends the loop. A line that fails to match
  // assigns nothing, so splits and collapses keep the last pass's values.
  while (p + 2 < lines.size() &&
         sscanf(lines[p].c_str(),
                ("  remaillage passe " + std::to_string(p) + ": %lld coupes, %lld fusions").c_str(),
                &splits, &collapses) == 2) {
    ASSERT_EQ(sscanf(lines[p].substr(lines[p].rfind(", ")).c_str(), ", %lld faces", &faces), 1);
    ++p;
  }
  // The loop leaves p at most at lines.size() - 2, so lines[p] exists even when no pass line was
  // read.
  ASSERT_LT(p + 2, lines.size() + 1);
  if (lines[p].rfind("  coupe : PLAFOND", 0) == 0) {
    // The split of the unfinished pass stays in the cap.
    EXPECT_EQ(lines[p],
              "  coupe : PLAFOND " + std::to_string(g_par.max_faces) + " faces depasse, arret");
    EXPECT_GT(r.T.count, g_par.max_faces);
    // The p pass lines, the ceiling line and the two final lines.
    EXPECT_EQ(p + 3, lines.size());
    return;
  }
  // Without a pass line, faces would still be -1 and the counts below would mean nothing.
  ASSERT_GT(p, 0u);
  EXPECT_EQ(faces, r.T.count);
  // One line more than the passes and the two final lines is the stable line: with 5 passes, 8
  // lines, and lines[5] is the stable one.
  if (p + 3 == lines.size()) {
    EXPECT_EQ(lines[p], "  remaillage : stable apres " + std::to_string(p) + " passe(s) (" +
                            std::to_string(splits) + " coupes + " + std::to_string(collapses) +
                            " fusions residuelles)");
  } else {
    EXPECT_EQ(p + 2, lines.size());
    // With no stable line, the loop must have used up its passes: under a limit of 2, exactly two
    // pass lines.
    EXPECT_EQ(static_cast<int32_t>(p), g_par.max_passes);
  }
}

struct RunCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::function<FixtureMesh()> make;
  std::function<void()> tune;  // parameter changes on top of the defaults
};

// g_par is global, so the defaults are put back both before and after each case; otherwise one
// case's tuning would reach the next test.
class RemeshRun : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    g_par = k_default_params;
    GetParam().tune();
  }
  void TearDown() override { g_par = k_default_params; }
};

TEST_P(RemeshRun, GivesASoundCapOverTheSameOpening) {
  const auto r = remesh_fixture(GetParam().make());
  expect_sound_cap(*r);
  expect_remesh_log(*r);
  // With no created point, the check for unused ones would have had nothing to look at.
  EXPECT_GT(r->V.count, r->np);
}

TEST_P(RemeshRun, SameResultForEveryRunAndThreadCount) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const auto one = remesh_fixture(GetParam().make());
  // Where only one thread is available by default, 3 are requested, so that the comparison is not
  // between two single-threaded settings.
  omp_set_num_threads(threads > 1 ? threads : 3);
  const auto many = remesh_fixture(GetParam().make());
  const auto again = remesh_fixture(GetParam().make());
  omp_set_num_threads(threads);
  for (const Remeshed* r : {many.get(), again.get()}) {
    // Counts come first and stop the test on a mismatch, since the memcmp sizes below are taken
    // from `one` alone.
    ASSERT_EQ(r->V.count, one->V.count);
    ASSERT_EQ(r->T.count, one->T.count);
    const size_t nv = static_cast<size_t>(one->V.count);
    EXPECT_EQ(memcmp(r->V.pos, one->V.pos, 3 * nv * sizeof(double)), 0);
    EXPECT_EQ(memcmp(r->V.target, one->V.target, nv * sizeof(double)), 0);
    EXPECT_EQ(memcmp(r->T.tris, one->T.tris, 3 * static_cast<size_t>(one->T.count) * 4), 0);
    EXPECT_EQ(without_seconds(r->log), without_seconds(one->log));
  }
}

// Flat cap at z = 0 with +z normals: every triangle keeps a +z normal.
TEST(RemeshRunFlat, TrianglesKeepTheirOrientation) {
  g_par = k_default_params;
  const auto r = remesh_fixture(flat_wall_with_hole());
  for (int64_t t = 0; t < r->T.count; ++t) {
    const int32_t* c = r->T.tris + 3 * t;
    const double* a = r->V.pos + 3 * static_cast<int64_t>(c[0]);
    const double* b = r->V.pos + 3 * static_cast<int64_t>(c[1]);
    const double* d = r->V.pos + 3 * static_cast<int64_t>(c[2]);
    // Twice the signed area seen from +z: corners (0, 0), (1, 0), (0, 1) give 1, and the reverse
    // order gives -1. A triangle without area fails too.
    EXPECT_GT((b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]), 0) << t;
    EXPECT_EQ(a[2], 0.0);
  }
  g_par = k_default_params;
}

FixtureMesh pierced() {
  FlatHoleOptions o;
  o.apex_z = -6.0;
  o.floor_sheet = true;
  return flat_wall_with_hole(o);
}

FixtureMesh fine_flat() {
  FlatHoleOptions o;
  o.hole_radius = 30;
  o.contour_points = 90;
  return flat_wall_with_hole(o);
}

// SetUp calls tune unconditionally, and an empty std::function would throw there.
void keep_defaults() {}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RemeshRun,
    ::testing::Values(
        RunCase{"flat", [] { return flat_wall_with_hole(); }, keep_defaults},
        RunCase{"cylinder", [] { return cylinder_with_hole(); }, keep_defaults},
        RunCase{"pierced", pierced, keep_defaults},
        RunCase{"fine_flat_small_rim", fine_flat, [] { g_par.rim = 0.3; }},
        // A ceiling that stops the passes after the second split.
        RunCase{"cylinder_face_ceiling", [] { return cylinder_with_hole(); },
                [] { g_par.max_faces = 1000; }},
        RunCase{"cylinder_two_passes", [] { return cylinder_with_hole(); },
                [] { g_par.max_passes = 2; }}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

}  // namespace
