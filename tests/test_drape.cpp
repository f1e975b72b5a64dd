// The material side vote and the draping phase: pushes, clearances,
// freezing, the stop rules, the report and the out-of-memory paths.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/params.h"
#include "drape/drape.h"
#include "drape_cases.h"
#include "fair/fair.h"
#include "fixtures.h"
#include "mesh/fail.h"
#include "support.h"

namespace {

struct ParamsGuard {
  ~ParamsGuard() { g_par = k_default_params; }
};

// ---------------------------------------------------------------- vote

struct Voted {
  double side;
  std::string log;
};

Voted vote(DrapeCase& c) {
  Wallgrid G;
  testing::internal::CaptureStderr();
  wallgrid_build(&G, c.np(), c.nf(), c.pts.data(), c.faces.data());
  testing::internal::GetCapturedStderr();
  const Verts V = c.verts();
  testing::internal::CaptureStderr();
  Voted r;
  r.side = material_side(&G, &V, c.np());
  r.log = testing::internal::GetCapturedStderr();
  wallgrid_free(&G);
  return r;
}

std::string vote_line(const char* sign, int voters, const char* agreement) {
  char buf[160];
  snprintf(buf, sizeof buf,
           "  cote matiere : signe %s x normale, vote de %d points remailles, %s%% d'accord",
           sign, voters, agreement);
  return buf;
}

// One large wall face in z = 0 (normal +z) and a wall point above it that
// must not vote; created points above, below and on the wall.
TEST(MaterialSide, Tallies) {
  struct Case {
    int above, below, on;
    const char* sign;
    int voters;
    const char* agreement;
  } cases[] = {
      {30, 10, 0, "+1", 40, "75.0"}, {20, 20, 0, "+1", 40, "50.0"}, {0, 0, 5, "+1", 0, "0.0"},
      {10, 30, 3, "-1", 40, "75.0"}, {1, 2, 4, "-1", 3, "66.7"},    {0, 1, 0, "-1", 1, "100.0"},
  };
  for (const Case& k : cases) {
    DrapeCase c;
    c.pts = {-100, -100, 0, 100, -100, 0, 0, 100, 0, 0, 0, -50};
    c.faces = {0, 1, 2};
    c.pos = c.pts;
    int i = 0;
    auto add = [&](double z) { c.pos.insert(c.pos.end(), {-20.0 + (i % 9) * 4, -20.0 + (i / 9) * 4, z}), ++i; };
    for (int n = 0; n < k.above; ++n) add(1.0 + n);
    for (int n = 0; n < k.below; ++n) add(-0.5);
    for (int n = 0; n < k.on; ++n) add(0.0);
    const Voted r = vote(c);
    EXPECT_EQ(r.side, k.sign[0] == '+' ? 1.0 : -1.0);
    EXPECT_EQ(r.log, vote_line(k.sign, k.voters, k.agreement) + "\n");
  }
}

// A wall whose only face has no usable normal: every point abstains.
TEST(MaterialSide, DegenerateWallHasNoVoters) {
  DrapeCase c;
  c.pts = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  c.faces = {0, 1, 2};
  c.pos = c.pts;
  c.pos.insert(c.pos.end(), {0.5, 1, 0, 0.5, -1, 3});
  const Voted r = vote(c);
  EXPECT_EQ(r.side, 1.0);
  EXPECT_EQ(r.log, vote_line("+1", 0, "0.0") + "\n");
}

// ---------------------------------------------------------------- drape

struct Draped {
  int status = 0;
  std::string log;               // without the seconds
  std::vector<std::string> lines;
  std::vector<double> draped;
  double maxd = -1;
};

Draped run_drape(DrapeCase& c, const Laplacian* lap) {
  const Verts V = c.verts();
  const Tris T = c.cap();
  const Border B = c.border();
  const std::vector<double> faired = c.pos;
  Draped out;
  testing::internal::CaptureStderr();
  try {
    const InputMesh in = c.input();
    const DrapeResult r = drape(&in, &V, &T, &B, lap, faired.data());
    out.draped.assign(r.draped, r.draped + 3 * V.count);
    out.maxd = r.maxd;
    free(r.draped);
  } catch (const RunFailure& f) {
    out.status = f.status;
  }
  out.log = without_seconds(testing::internal::GetCapturedStderr());
  out.lines = log_lines(out.log);
  return out;
}

// The cap's cotangent operator, its log line dropped.
Laplacian quiet_operator(DrapeCase& c) {
  const Verts V = c.verts();
  const Tris T = c.cap();
  testing::internal::CaptureStderr();
  Laplacian lap = laplacian_build(&V, &T);
  testing::internal::GetCapturedStderr();
  return lap;
}

// A drape whose re-fairings use the cap's own operator.
Draped run_drape_refaired(DrapeCase& c) {
  Laplacian lap = quiet_operator(c);
  const Draped r = run_drape(c, &lap);
  laplacian_free(&lap);
  return r;
}

Detection detect_at(DrapeCase& c, const std::vector<double>& positions) {
  Wallgrid G;
  testing::internal::CaptureStderr();
  wallgrid_build(&G, c.np(), c.nf(), c.pts.data(), c.faces.data());
  testing::internal::GetCapturedStderr();
  std::vector<std::vector<int32_t>> store(omp_get_max_threads(), std::vector<int32_t>(c.nf()));
  std::vector<int32_t*> buffers;
  for (auto& s : store) buffers.push_back(s.data());
  const Border B = c.border();
  const Tris T = c.cap();
  std::vector<uint8_t> far_tri(T.count);
  const Detection d = drape_detect(&G, &B, &T, positions.data(), buffers.data(), far_tri.data());
  wallgrid_free(&G);
  return d;
}

// The fan of flat_wall_with_hole over a floor sheet at z = -2.2, its apex
// the only created point, at apex_z. (At -2 some piercing points would fall
// on the sheet's edges; see the detection tests.)
DrapeCase apex_case(double apex_z, bool apex_is_wall = false) {
  FlatHoleOptions o;
  o.apex_z = apex_z;
  o.floor_sheet = true;
  o.floor_z = -2.2;
  return from_fixture(flat_wall_with_hole(o), apex_is_wall);
}

std::string detection_line(int number, int ncross, int nfar) {
  char buf[200];
  snprintf(buf, sizeof buf,
           "  drap : detection %d : %d triangle(s) traversant(s), %d avec un point de percement a "
           "plus de %g mm du bord (# s)",
           number, ncross, nfar, g_par.dbord);
  return buf;
}

std::string pass_line(int pass, int pushed, int repushed, double largest, int opposite) {
  char buf[300];
  snprintf(buf, sizeof buf,
           "  drap passe %d : %d sommet(s) repousse(s) cote matiere (%d nouveaux a %g mm, %d "
           "re-repousses, garde max %.1f mm), dont %d a l'oppose de la regle du squelette",
           pass, pushed, pushed - repushed, g_par.clear, repushed, largest, opposite);
  return buf;
}

std::string report_line(int frozen, const std::string& buckets, long long ncross, double maxd) {
  char buf[300];
  snprintf(buf, sizeof buf,
           "drap : %d sommet(s) fige(s) au total (repoussages par sommet :%s), traversants "
           "restants = %lld, distance max au bord des points de percement = %.2f mm",
           frozen, buckets.c_str(), ncross, maxd);
  return buf;
}

// Lines after the grid line (whose cell figures belong to the grid tests).
std::vector<std::string> after_grid(const Draped& r) {
  EXPECT_FALSE(r.lines.empty());
  if (r.lines.empty()) return {};
  EXPECT_EQ(r.lines[0].rfind("  grille paroi : ", 0), 0u) << r.lines[0];
  return std::vector<std::string>(r.lines.begin() + 1, r.lines.end());
}

// The apex stays on a far crossing triangle however far it is pushed, so
// it is pushed at 0.3, 0.6, ... up to 1.5 mm under the floor sheet and
// then refused; each push starts again from the wall, not from the last
// position. It is the only created point, so nothing is re-faired.
TEST(Drape, ClearanceGrowsToTheMaximum) {
  ParamsGuard guard;
  struct Case {
    double clear;
    int pushes;
    double last;
  } cases[] = {{0.3, 5, 1.5}, {0.4, 3, 1.2}};
  for (const Case& k : cases) {
    g_par.clear = k.clear;
    DrapeCase c = apex_case(-5.0);
    const int64_t apex = c.np();
    const Draped r = run_drape(c, nullptr);
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> expect = {vote_line("-1", 1, "100.0")};
    for (int p = 0; p < k.pushes; ++p) {
      expect.push_back(detection_line(p, 24, 24));
      expect.push_back(pass_line(p + 1, 1, p == 0 ? 0 : 1, k.clear * (p + 1), 0));
    }
    expect.push_back(detection_line(k.pushes, 24, 24));
    expect.push_back("  drap : 1 sommet(s) cree(s) deja a la garde maximale 1.5 mm, arret");
    const Detection last = detect_at(c, r.draped);
    expect.push_back(report_line(1, " 1 x" + std::to_string(k.pushes), 24, last.maxd));
    EXPECT_EQ(after_grid(r), expect) << k.clear;
    EXPECT_EQ(r.maxd, last.maxd);
    EXPECT_EQ(r.draped[3 * apex], 0.0);
    EXPECT_EQ(r.draped[3 * apex + 1], 0.0);
    EXPECT_NEAR(r.draped[3 * apex + 2], -2.2 - k.last, 1e-12);
    for (int64_t i = 0; i < 3 * apex; ++i) ASSERT_EQ(r.draped[i], c.pos[i]);  // wall points
  }
}

// The stops that come before any push, and the report they lead to.
TEST(Drape, StopsBeforeAnyPush) {
  ParamsGuard guard;
  struct Case {
    const char* what;
    double apex_z;
    bool apex_is_wall;
    int32_t drap_passes;
    double dbord;
    std::vector<std::string> middle;  // lines between the vote and the report
    long long ncross;
  } cases[] = {
      {"drap_passes 0", -5, false, 0, 0.5, {"D0 24 24"}, 24},
      {"drap_passes negative", -5, false, -1, 0.5, {}, 0},
      {"no crossing", -1, false, 10, 0.5, {"D0 0 0"}, 0},
      {"only grazes", -5, false, 10, 100.0,
       {"D0 24 0", "  drap : 24 frolement(s) au ras du bord laisses tels quels, rien a repousser"},
       24},
      // Every far crossing triangle has only wall points as corners.
      {"nothing to mark", -5, true, 10, 0.5,
       {"D0 24 24", "  drap : 0 sommet(s) cree(s) deja a la garde maximale 1.5 mm, arret"}, 24},
  };
  for (const Case& k : cases) {
    g_par.drap_passes = k.drap_passes;
    g_par.dbord = k.dbord;
    DrapeCase c = apex_case(k.apex_z, k.apex_is_wall);
    const Draped r = run_drape(c, nullptr);
    ASSERT_EQ(r.status, 0) << k.what;
    std::vector<std::string> lines = after_grid(r);
    ASSERT_GE(lines.size(), 2u) << k.what;
    lines.erase(lines.begin());  // the vote
    std::vector<std::string> expect;
    for (const std::string& m : k.middle) {
      int d, n1, n2;
      if (sscanf(m.c_str(), "D%d %d %d", &d, &n1, &n2) == 3)
        expect.push_back(detection_line(d, n1, n2));
      else
        expect.push_back(m);
    }
    const double maxd = k.ncross ? detect_at(c, c.pos).maxd : 0.0;
    expect.push_back(report_line(0, "", k.ncross, maxd));
    EXPECT_EQ(lines, expect) << k.what;
    EXPECT_EQ(r.maxd, maxd) << k.what;
    EXPECT_EQ(r.draped, c.pos) << k.what << ": nothing moves";
  }
}

// The vote goes +1 (three floating created points above the floor sheet
// against the apex below it), so the apex is pushed to the side opposite
// its own remeshed position: counted in the pass line. It lands 0.3 mm
// above the sheet, which ends the crossings. The three others stay free
// and are re-faired.
TEST(Drape, OppositeSideIsCounted) {
  ParamsGuard guard;
  DrapeCase c = apex_case(-5.0);
  const int32_t apex = c.np();
  const int32_t f0 = static_cast<int32_t>(c.nverts());
  c.pos.insert(c.pos.end(), {1, 0, -1, 2, 0, -1, 1, 1, -1});
  c.tris.insert(c.tris.end(), {f0, f0 + 1, f0 + 2});
  const Draped r = run_drape_refaired(c);
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> lines = after_grid(r);
  ASSERT_EQ(lines.size(), 6u) << r.log;
  EXPECT_EQ(lines[0], vote_line("+1", 4, "75.0"));
  EXPECT_EQ(lines[1], detection_line(0, 24, 24));
  EXPECT_EQ(lines[2], pass_line(1, 1, 0, 0.3, 1));
  EXPECT_EQ(lines[3].rfind("  relissage 1 : 3 sommets libres, CG ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], detection_line(1, 0, 0));
  EXPECT_EQ(lines[5], report_line(1, " 1 x1", 0, 0.0));
  EXPECT_NEAR(r.draped[3 * apex + 2], -1.9, 1e-12);
}

// A cap of rings of created points that dips through the floor sheet:
// several points are pushed, the others re-faired around them. The
// report agrees with a detection on the returned positions, the wall
// points never move, and the whole phase is the same for any thread count.
TEST(Drape, RingCapThroughTheFloor) {
  ParamsGuard guard;
  DrapeCase c = apex_case(-5.0);
  ring_cap(&c, 5, [](double rho) { return -5.0 * (1.0 - rho * rho / 100.0); });
  Laplacian lap = quiet_operator(c);

  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const Draped one = run_drape(c, &lap);
  for (int threads : {2, 15}) {
    omp_set_num_threads(threads);
    const Draped r = run_drape(c, &lap);
    EXPECT_EQ(r.log, one.log) << threads;
    EXPECT_EQ(r.draped, one.draped) << threads;
  }
  omp_set_num_threads(saved);
  laplacian_free(&lap);

  ASSERT_EQ(one.status, 0);
  for (int64_t i = 0; i < 3 * static_cast<int64_t>(c.np()); ++i) ASSERT_EQ(one.draped[i], c.pos[i]);
  int passes = 0;
  for (size_t i = 0; i < one.lines.size(); ++i)
    if (one.lines[i].rfind("  drap passe ", 0) == 0) {
      ++passes;
      ASSERT_LT(i + 1, one.lines.size());
      EXPECT_EQ(one.lines[i + 1].rfind("  relissage " + std::to_string(passes) + " : ", 0), 0u)
          << one.lines[i + 1];
    }
  EXPECT_GE(passes, 1) << one.log;
  const Detection last = detect_at(c, one.draped);
  EXPECT_EQ(one.maxd, last.maxd);
  const std::string& report = one.lines.back();
  char tail[200];
  snprintf(tail, sizeof tail,
           "), traversants restants = %lld, distance max au bord des points de percement = %.2f mm",
           static_cast<long long>(last.ncross), last.maxd);
  EXPECT_EQ(report.rfind("drap : ", 0), 0u);
  EXPECT_EQ(report.substr(report.size() - strlen(tail)), tail) << report;
}

// A clearance step that is not a number places no point: the marked apex
// fails, is not frozen, and is re-faired with the free points (here it
// rises out of the sheet, the cap's faired shape being flatter).
TEST(Drape, NanClearanceMovesNothing) {
  ParamsGuard guard;
  g_par.clear = NAN;
  DrapeCase c = apex_case(-5.0);
  const Draped r = run_drape_refaired(c);
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> lines = after_grid(r);
  ASSERT_EQ(lines.size(), 6u) << r.log;
  EXPECT_EQ(lines[1], detection_line(0, 24, 24));
  EXPECT_EQ(lines[2], pass_line(1, 0, 0, 0.0, 0));
  EXPECT_EQ(lines[3].rfind("  relissage 1 : 1 sommets libres, ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], detection_line(1, 0, 0));
  EXPECT_EQ(lines[5], report_line(0, "", 0, 0.0));
  for (double x : r.draped) EXPECT_TRUE(std::isfinite(x));
}

// Vertices pushed seven times or more share the "7+" bucket: with a
// clearance step of 0.01 mm the apex stays under the sheet and is pushed
// once in each of the nine passes.
TEST(Drape, TopBucketOfTheReport) {
  ParamsGuard guard;
  g_par.clear = 0.01;
  g_par.drap_passes = 9;
  DrapeCase c = apex_case(-5.0);
  const Draped r = run_drape(c, nullptr);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.lines.back().rfind("drap : 1 sommet(s) fige(s) au total (repoussages par sommet : 1 x7+), traversants restants = 24,", 0), 0u)
      << r.lines.back();
}

// The phase's own arrays: a vertex count whose positions cannot be sized
// fails at `draped`, after the grid line, and releases the grid.
TEST(Drape, OutOfMemoryForThePositions) {
  DrapeCase c = apex_case(-5.0);
  Verts V = c.verts();
  V.count = INT64_MAX / 8;
  const Tris T = c.cap();
  const Border B = c.border();
  testing::internal::CaptureStderr();
  int status = 0;
  try {
    const InputMesh in = c.input();
    drape(&in, &V, &T, &B, nullptr, c.pos.data());
  } catch (const RunFailure& f) {
    status = f.status;
  }
  const std::vector<std::string> lines = log_lines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(status, 3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("  grille paroi : ", 0), 0u);
  EXPECT_EQ(lines[1], "memoire insuffisante (drapage)");
}

// The candidate buffers, one per possible thread: with 2^20 threads
// allowed they need 1.3 GB, beyond an address space limit of 256 MiB more
// than in use. They are allocated before any parallel region starts.
TEST(DrapeDeathTest, OutOfMemoryForTheCandidateBuffers) {
  if (kUnderAsan) GTEST_SKIP() << "address space limits do not mix with the sanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [] {
    DrapeCase c = apex_case(-5.0);
    const Verts V = c.verts();
    const Tris T = c.cap();
    const Border B = c.border();
    omp_set_num_threads(1 << 20);
    exit_under_memory_limit(256u << 20, [&] {
      const InputMesh in = c.input();
      drape(&in, &V, &T, &B, nullptr, c.pos.data());
    });
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(3), "memoire insuffisante \\(drapage\\)\n$");
}

}  // namespace

namespace {

// ------------------------------------------------ vote on the contour's layer

// A thin hollow part: the flat wall at z = 0 (normal +z, outwards) with a
// second layer 1 mm behind it, the inner skin of the part, whose faces face
// the cavity (normal -z). The cap dips through the inner skin into the
// cavity, as the flat coarse cap of a curved opening does when the sag
// exceeds the thickness. The material lies between the skins: side -1.
DrapeCase thin_shell_case() {
  FlatHoleOptions o;
  o.floor_sheet = true;
  o.floor_z = -1.0;
  DrapeCase c = from_fixture(flat_wall_with_hole(o));
  for (size_t f = 0; f < c.faces.size(); f += 3)
    if (c.pts[3 * c.faces[f] + 2] == o.floor_z) std::swap(c.faces[f + 1], c.faces[f + 2]);
  ring_cap(&c, 5, [](double rho) { return -4.0 * (1.0 - rho * rho / 100.0); });
  return c;
}

Voted vote_on_layer(DrapeCase& c) {
  Wallgrid G;
  testing::internal::CaptureStderr();
  wallgrid_build(&G, c.np(), c.nf(), c.pts.data(), c.faces.data());
  testing::internal::GetCapturedStderr();
  const Verts V = c.verts();
  const Border B = c.border();
  testing::internal::CaptureStderr();
  Voted r;
  r.side = material_side_on_layer(&G, &B, &V, c.np());
  r.log = testing::internal::GetCapturedStderr();
  wallgrid_free(&G);
  return r;
}

std::string layer_vote_line(const char* sign, int voters, int faces, const char* agreement) {
  char buf[220];
  snprintf(buf, sizeof buf,
           "  cote matiere : signe %s x normale, vote de %d points remailles sur la couche du "
           "contour (%d faces), %s%% d'accord",
           sign, voters, faces, agreement);
  return buf;
}

const char k_undecided_line[] =
    "  cote matiere : accord sous 75%, cote indecis, aucun point ne sera repousse";

// The points in the cavity are nearer the inner skin, on its cavity side,
// and outvote the others: the default vote takes the cavity for the
// material. Voting against the contour's own layer only, every point
// agrees on the side between the skins.
TEST(MaterialSide, LayerVoteIgnoresTheInnerSkinOfAThinPart) {
  DrapeCase c = thin_shell_case();
  EXPECT_EQ(vote(c).side, 1.0);
  const Voted r = vote_on_layer(c);
  EXPECT_EQ(r.side, -1.0);
  // The layer: the wall's 4 rings of 24 x 2 faces, all within the cap's
  // reach (10 mm) of the contour, and none of the inner skin's.
  EXPECT_EQ(r.log, layer_vote_line("-1", 97, 192, "100.0") + "\n");
}

// Points evenly above and below the wall leave the side undecided: the vote
// says so and returns 0; a clear majority of at least 75 % decides.
TEST(MaterialSide, LayerVoteWithoutAClearMajorityIsUndecided) {
  struct Case {
    int above, below;
    double side;
    const char* agreement;
  } cases[] = {{10, 10, 0.0, "50.0"}, {14, 6, 0.0, "70.0"}, {15, 5, 1.0, "75.0"}, {2, 18, -1.0, "90.0"}};
  for (const Case& k : cases) {
    DrapeCase c = from_fixture(flat_wall_with_hole());
    c.pos = c.pts;
    for (int i = 0; i < k.above + k.below; ++i)
      c.pos.insert(c.pos.end(), {-5.0 + (i % 5) * 2.5, -5.0 + (i / 5) * 2.5, i < k.above ? 0.5 : -0.5});
    const Voted r = vote_on_layer(c);
    EXPECT_EQ(r.side, k.side) << k.agreement;
    std::string expected = layer_vote_line(k.above >= k.below ? "+1" : "-1", k.above + k.below,
                                           192, k.agreement) + "\n";
    if (k.side == 0.0) expected += std::string(k_undecided_line) + "\n";
    EXPECT_EQ(r.log, expected);
  }
}

// Draping the thin part: with the default vote the crossing points are
// pushed into the cavity, past the inner skin; with the vote on the
// contour's layer they are pushed back between the skins and the cap ends
// up crossing nothing.
TEST(Drape, ThinPartIsPushedOutOfTheCavity) {
  ParamsGuard guard;
  DrapeCase c = thin_shell_case();
  Laplacian lap = quiet_operator(c);
  const Draped wrong = run_drape(c, &lap);
  g_par.side_vote = 1;
  const Draped right = run_drape(c, &lap);
  laplacian_free(&lap);
  ASSERT_EQ(wrong.status, 0);
  ASSERT_EQ(right.status, 0);
  int deeper = 0, higher = 0;
  for (int64_t v = c.np(); v < c.nverts(); ++v) {
    if (wrong.draped[3 * v + 2] != c.pos[3 * v + 2] && wrong.draped[3 * v + 2] < -1.0) ++deeper;
    if (right.draped[3 * v + 2] != c.pos[3 * v + 2]) {
      EXPECT_GT(right.draped[3 * v + 2], -1.0) << v;
      ++higher;
    }
  }
  EXPECT_GT(deeper, 0) << wrong.log;
  EXPECT_GT(higher, 0) << right.log;
  EXPECT_EQ(detect_at(c, right.draped).ncross, 0) << right.log;
  EXPECT_GT(detect_at(c, wrong.draped).ncross, 0) << wrong.log;
}

// An undecided side pushes nothing: one detection is reported, then the
// final report, and the draped positions are the faired ones.
TEST(Drape, UndecidedSidePushesNothing) {
  ParamsGuard guard;
  g_par.side_vote = 1;
  DrapeCase c = apex_case(-5.0);
  ring_cap(&c, 4, [](double rho) { return rho > 5 ? 0.5 : -5.0; });
  const Draped r = run_drape_refaired(c);
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> lines = after_grid(r);
  ASSERT_EQ(lines.size(), 4u) << r.log;
  EXPECT_EQ(lines[1], k_undecided_line);
  EXPECT_EQ(lines[2].rfind("  drap : detection 0 : ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("drap : 0 sommet(s) fige(s) au total (repoussages par sommet :), ", 0), 0u)
      << lines[3];
  EXPECT_EQ(r.draped, c.pos);
}

}  // namespace
