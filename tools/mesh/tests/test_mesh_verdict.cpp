// The verdict on a filled hole: crossings found through the grid, what
// counts as one, the angle items and what the run's log says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verdict.h"

namespace {

// A flat square wall ring around the unit square hole [0, 1]^2 at z = 0
// (points 0-3 are the hole's corners, contour 0 1 2 3), a cap of the two
// triangles over it, and whatever the case adds.
struct Scene {
  std::vector<double> pts = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -1, -1, 0, 2, -1, 0, 2, 2, 0, -1, 2, 0};
  std::vector<int32_t> faces = {4, 5, 1, 4, 1, 0, 5, 6, 2, 5, 2, 1, 6, 7, 3, 6, 3, 2, 7, 4, 0, 7, 0, 3};
  std::vector<int32_t> contour = {0, 1, 2, 3};
  std::vector<int32_t> cap = {0, 1, 2, 0, 2, 3};

  int32_t point(double x, double y, double z) {
    pts.insert(pts.end(), {x, y, z});
    return static_cast<int32_t>(pts.size() / 3 - 1);
  }
  CapVerdict verdict() const {
    return cap_verdict(pts, faces.data(), static_cast<int64_t>(faces.size() / 3), contour.data(),
                       static_cast<int32_t>(contour.size()), cap);
  }
};

TEST(Verdict, CleanCapPasses) {
  const CapVerdict v = Scene().verdict();
  EXPECT_EQ(v.tris, 2);
  EXPECT_DOUBLE_EQ(v.min_angle_deg, 45.0);
  EXPECT_EQ(v.below5, 0);
  EXPECT_EQ(v.wall_crossings, 0);
  EXPECT_EQ(v.self_crossings, 0);
  EXPECT_TRUE(verdict_passed(v));
  EXPECT_EQ(verdict_text(v),
            "2 tris, angle min 45.0 deg, 0 tris < 5 deg, 0 tris traversant la paroi, "
            "0 croisement(s) du cap avec lui-meme : bon");
}

TEST(Verdict, WallFaceThroughTheCapCountsUnlessItTouchesTheContour) {
  // A standing triangle through the middle of the cap, away from the
  // contour: both cap triangles are crossed.
  Scene away;
  const int32_t a = away.point(0.3, 0.6, -1), b = away.point(0.7, 0.4, -1), c = away.point(0.5, 0.5, 1);
  away.faces.insert(away.faces.end(), {a, b, c});
  EXPECT_EQ(away.verdict().wall_crossings, 2);
  EXPECT_FALSE(verdict_passed(away.verdict()));
  // The same face with a corner on the contour grazes it where the cap
  // meets the wall, and is left out.
  Scene touching;
  const int32_t d = touching.point(0.7, 0.4, -1), e = touching.point(0.5, 0.5, 1);
  touching.faces.insert(touching.faces.end(), {0, d, e});
  EXPECT_EQ(touching.verdict().wall_crossings, 0);
}

TEST(Verdict, FoldedCapCrossesItselfAndNeighboursDoNot) {
  // A third triangle standing through the second one, sharing no corner.
  Scene fold;
  const int32_t a = fold.point(0.2, 0.7, -0.5), b = fold.point(0.4, 0.9, -0.5), c = fold.point(0.3, 0.8, 0.5);
  fold.cap.insert(fold.cap.end(), {a, b, c});
  const CapVerdict v = fold.verdict();
  EXPECT_EQ(v.self_crossings, 1);
  EXPECT_NE(verdict_text(v).find("1 croisement(s) du cap avec lui-meme : ECHEC"), std::string::npos);
  // One sharing a corner with both and leaning over them touches them
  // only there.
  Scene lean;
  const int32_t d = lean.point(0.5, 2, 1);
  lean.cap.insert(lean.cap.end(), {2, 3, d});
  EXPECT_EQ(lean.verdict().self_crossings, 0);
}

TEST(Verdict, CapsOfDifferentHolesThatCross) {
  // Cap 0 flat in z = 0, cap 1 standing through it, cap 2 beside both;
  // cap 1's second triangle touches nothing.
  const std::vector<double> pts = {0,   0,   0,  1,   0,   0, 0,    1,   0,   // cap 0
                                   0.2, 0.2, -1, 0.3, 0.3, 1, 0.25, 0.2, 1,   // cap 1, through cap 0
                                   5,   5,   5,  6,   5,   5,                 // cap 1's other triangle
                                   3,   0,   0,  4,   0,   0, 3,    1,   0};  // cap 2
  const std::vector<int32_t> tris = {0, 1, 2, 3, 4, 5, 6, 7, 4, 8, 9, 10};
  const std::vector<int32_t> owner = {0, 1, 1, 2};
  EXPECT_EQ(crossings_between_caps(pts, tris, owner, 3), (std::vector<int64_t>{1, 1, 0}));
  CapVerdict v = Scene().verdict();
  v.others_checked = true;
  v.other_crossings = 1;
  EXPECT_FALSE(verdict_passed(v));
  EXPECT_NE(verdict_text(v).find(", 1 croisement(s) avec d'autres caps : ECHEC"), std::string::npos);
}

TEST(Verdict, SliverCountsUnderFiveDegrees) {
  Scene s;
  s.cap = {0, 1, 2, 0, 2, 3};
  s.pts[3 * 2 + 1] = 0.05;  // point 2 pulled down: triangle 0 1 2 a sliver
  const CapVerdict v = s.verdict();
  EXPECT_EQ(v.below5, 1);
  EXPECT_LT(v.min_angle_deg, 5.0);
  EXPECT_FALSE(verdict_passed(v));
}

TEST(Verdict, RunLogItems) {
  const std::string stable =
      "  remaillage passe 0: 1 coupes\n  remaillage : stable apres 1 passe(s) (1 coupes + 0 fusions residuelles)\n";
  const std::string solve =
      "  lissage (rayon 10 mm) : 5 sommets libres, CG 9 iterations (3 coordonnees), residu relatif max ";
  struct Case {
    std::string log;
    double tol;
    bool converged;
    RemeshEnd end;
    const char* text;
  };
  const Case cases[] = {
      {stable + solve + "9.0e-13, ecart\n", 1e-12, true, REMESH_STABLE,
       ", resolution convergee, remaillage stable : bon"},
      // Printed equal to the tolerance is reached; above it is not, in the
      // re-fairing as well.
      {stable + solve + "1.0e-12, ecart\n", 1e-12, true, REMESH_STABLE,
       ", resolution convergee, remaillage stable : bon"},
      {stable + solve +
           "9.0e-13, ecart\n  relissage 1 : 5 sommets libres, CG 9 iterations (3 coordonnees), "
           "residu relatif max 3.0e-05, ecart\n",
       1e-12, false, REMESH_STABLE, ", resolution NON convergee, remaillage stable : ECHEC"},
      {stable + solve + "3.0e-05, ecart\n", 1e-4, true, REMESH_STABLE,
       ", resolution convergee, remaillage stable : bon"},
      {"  remaillage passe 0: 1 coupes\n  remaillage passe 1: 1 coupes\n", 1e-12, true, REMESH_PASS_LIMIT,
       ", resolution convergee, remaillage arrete a la limite de passes : ECHEC"},
      {"  remaillage passe 0: 1 coupes\n  coupe : PLAFOND 10 faces depasse, arret\n", 1e-12, true, REMESH_FACE_LIMIT,
       ", resolution convergee, remaillage arrete au plafond de faces : ECHEC"},
      // No pass asked for (--max-passes 0) is no limit reached.
      {"", 1e-12, true, REMESH_STABLE, ", resolution convergee, remaillage stable : bon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    CapVerdict v = Scene().verdict();
    add_run_log(c.log, c.tol, &v);
    EXPECT_EQ(v.solve_converged, c.converged);
    EXPECT_EQ(v.remesh_end, c.end);
    const std::string text = verdict_text(v);
    EXPECT_EQ(text.substr(text.find(" lui-meme") + 9), c.text);
  }
}

}  // namespace
