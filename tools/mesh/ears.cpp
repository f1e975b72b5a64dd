#include "ears.h"

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "mesh/vec3.h"
#include "verdict.h"

namespace {

typedef std::pair<int32_t, int32_t> Edge;  // undirected: smaller end first

Edge edge_of(int32_t a, int32_t b) { return a < b ? Edge(a, b) : Edge(b, a); }

const double* at(const std::vector<double>& pts, int32_t v) { return &pts[3 * static_cast<size_t>(v)]; }

double min_angle_deg(const std::vector<double>& pts, int32_t a, int32_t b, int32_t c) {
  return tri_min_angle_deg(at(pts, a), at(pts, b), at(pts, c));
}

void normal_of(const std::vector<double>& pts, int32_t a, int32_t b, int32_t c, double n[3]) {
  tri_normal3(at(pts, a), at(pts, b), at(pts, c), n);
}

// The triangles on each edge of the cap.
std::map<Edge, std::vector<int64_t>> triangles_on_edges(const std::vector<int32_t>& cap) {
  std::map<Edge, std::vector<int64_t>> on;
  for (size_t t = 0; t < cap.size(); t += 3)
    for (int k = 0; k < 3; ++k) on[edge_of(cap[t + k], cap[t + (k + 1) % 3])].push_back(static_cast<int64_t>(t / 3));
  return on;
}

// Triangle `from` on an edge's list becomes `to`.
void move_between(std::vector<int64_t>* on_edge, int64_t from, int64_t to) {
  for (int64_t& t : *on_edge)
    if (t == from) t = to;
}

// Whether the pair (q, s1, x), (q, x, s2) replaces (q, s1, s2), (s2, s1, x)
// for the better: a larger smallest angle, no fold.
bool better_pair(const std::vector<double>& pts, int32_t q, int32_t s1, int32_t s2, int32_t x) {
  const double before = std::fmin(min_angle_deg(pts, q, s1, s2), min_angle_deg(pts, s2, s1, x));
  const double after = std::fmin(min_angle_deg(pts, q, s1, x), min_angle_deg(pts, q, x, s2));
  if (!(after > before)) return false;
  double n0[3], n1[3], m0[3], m1[3];
  normal_of(pts, q, s1, s2, n0);
  normal_of(pts, s2, s1, x, n1);
  normal_of(pts, q, s1, x, m0);
  normal_of(pts, q, x, s2, m1);
  const double old_pair[3] = {n0[0] + n1[0], n0[1] + n1[1], n0[2] + n1[2]};
  if (dot3(m0, old_pair) <= 0 || dot3(m1, old_pair) <= 0) return false;
  return norm3(m0) + norm3(m1) <= (norm3(n0) + norm3(n1)) * 1.001;
}

}  // namespace

int flip_slivers(const std::vector<double>& pts, const std::vector<int32_t>& contour, std::vector<int32_t>* cap) {
  std::set<Edge> border;
  const size_t n = contour.size();
  for (size_t i = 0; i < n; ++i) border.insert(edge_of(contour[i], contour[(i + 1) % n]));
  int flips = 0;
  std::vector<int32_t>& c = *cap;
  // Made at the first sliver: most caps have none.
  std::map<Edge, std::vector<int64_t>> on;
  for (size_t t = 0; t < c.size(); t += 3) {
    if (min_angle_deg(pts, c[t], c[t + 1], c[t + 2]) >= kSliverDegrees) continue;
    if (on.empty()) on = triangles_on_edges(c);
    // q: the corner facing the longest side, s1 and s2 that side's ends.
    int k = 0;
    double longest = -1.0;
    for (int i = 0; i < 3; ++i) {
      const double d = dist2_3(at(pts, c[t + (i + 1) % 3]), at(pts, c[t + (i + 2) % 3]));
      if (d > longest) longest = d, k = i;
    }
    const int32_t q = c[t + k], s1 = c[t + (k + 1) % 3], s2 = c[t + (k + 2) % 3];
    if (border.count(edge_of(s1, s2))) continue;
    const std::vector<int64_t>& across = on.at(edge_of(s1, s2));
    if (across.size() != 2) continue;
    const size_t u = 3 * static_cast<size_t>(across[0] == static_cast<int64_t>(t / 3) ? across[1] : across[0]);
    // The triangle across reads s2, s1, x in a consistently turned cap.
    int j = 0;
    while (j < 3 && !(c[u + j] == s2 && c[u + (j + 1) % 3] == s1)) ++j;
    if (j == 3) continue;
    const int32_t x = c[u + (j + 2) % 3];
    if (x == q || on.count(edge_of(q, x)) || !better_pair(pts, q, s1, s2, x)) continue;
    c[t] = q, c[t + 1] = s1, c[t + 2] = x;
    c[u] = q, c[u + 1] = x, c[u + 2] = s2;
    const int64_t tt = static_cast<int64_t>(t / 3), uu = static_cast<int64_t>(u / 3);
    on[edge_of(q, x)] = on[edge_of(s1, s2)];
    on.erase(edge_of(s1, s2));
    move_between(&on[edge_of(s1, x)], uu, tt);  // now in the first triangle
    move_between(&on[edge_of(s2, q)], tt, uu);  // now in the second
    ++flips;
  }
  return flips;
}
