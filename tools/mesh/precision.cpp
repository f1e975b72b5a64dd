#include "precision.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

double squared_edge(const std::vector<double>& pts, int32_t a, int32_t b) {
  const double* p = &pts[3 * static_cast<size_t>(a)];
  const double* q = &pts[3 * static_cast<size_t>(b)];
  const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
  return dx * dx + dy * dy + dz * dz;
}

// Every triangle's three edges, an inner edge once from each side. The
// median is the one of rank n / 2 in ascending order.
template <class Visit>
void for_each_edge(const MeshArrays& m, Visit visit) {
  for (size_t t = 0; t < m.tris.size(); t += 3)
    for (int k = 0; k < 3; ++k) visit(squared_edge(m.pts, m.tris[t + k], m.tris[t + (k + 1) % 3]));
}

// The rule, decided without sorting: the median edge is shorter than a
// thousand times the shift when more than half the edges are.
bool shift_shows(const MeshArrays& m, double largest_shift) {
  const double limit = 1000.0 * largest_shift;
  size_t shorter = 0;
  for_each_edge(m, [&](double squared) { shorter += squared < limit * limit; });
  return shorter > m.tris.size() / 2;
}

double median_edge(const MeshArrays& m) {
  std::vector<double> lengths;
  lengths.reserve(m.tris.size());
  for_each_edge(m, [&](double squared) { lengths.push_back(std::sqrt(squared)); });
  std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
  return lengths[lengths.size() / 2];
}

// Whether the library read the value as its single-precision rounding or
// one step beside it (a reader that rounds twice, through a double).
bool library_agrees(double library, double exact) {
  const float f = static_cast<float>(exact);
  return library == f || library == std::nextafter(f, HUGE_VALF) || library == std::nextafter(f, -HUGE_VALF);
}

PointPrecision decided(MeshArrays* m, double largest_shift) {
  PointPrecision p;
  p.largest_shift = largest_shift;
  p.in_double = largest_shift > 0 && !m->tris.empty() && shift_shows(*m, largest_shift);
  if (p.in_double) p.median_edge = median_edge(*m);
  m->double_precision = p.in_double;
  return p;
}

}  // namespace

bool single_precision_keeps(const MeshArrays& library) {
  double largest = 0.0;
  for (const double v : library.pts) largest = std::max(largest, std::fabs(v));
  // What a file's value and the library's can differ by: its rounding, or
  // one step beside it (library_agrees), each step at most 2^-23 of the
  // value's magnitude; never below the smallest subnormal step. Twice that.
  const double shift = std::max(std::ldexp(largest, -21), std::ldexp(1.0, -148));
  // An edge of the file's points is shorter than 1000 shifts only if the
  // library's is shorter than that plus twice a point's move (2 sqrt(3)
  // shifts, and the arithmetic's own rounding).
  const double limit = 1004.0 * shift;
  size_t shorter = 0;
  for_each_edge(library, [&](double squared) { shorter += squared < limit * limit; });
  return shorter <= library.tris.size() / 2;
}

PointPrecision take_file_precision(MeshArrays* m, LibraryRead* r) {
  if (!r->file_mesh.tris.empty()) {
    MeshArrays own;
    std::swap(own, r->file_mesh);
    const PointPrecision p = choose_precision(&own);
    if (p.in_double) *m = std::move(own);
    return p;
  }
  std::vector<double> exact;
  exact.swap(r->file_values);
  if (exact.size() != m->pts.size()) return PointPrecision();
  double largest = 0.0;
  for (size_t i = 0; i < exact.size(); ++i) {
    if (!library_agrees(m->pts[i], exact[i])) return PointPrecision();
    largest = std::max(largest, std::fabs(exact[i] - m->pts[i]));
  }
  // Files of single-precision values, the most common, stop here.
  if (largest == 0) return PointPrecision();
  exact.swap(m->pts);
  const PointPrecision p = decided(m, largest);
  if (!p.in_double) exact.swap(m->pts);
  return p;
}

PointPrecision choose_precision(MeshArrays* m) {
  double largest = 0.0;
  for (const double v : m->pts)
    if (fits_single_precision(v)) largest = std::max(largest, std::fabs(v - static_cast<float>(v)));
  return decided(m, largest);
}

void print_precision(const PointPrecision& p) {
  if (!p.in_double) return;
  fprintf(stderr,
          "  coordonnees gardees en double precision : la simple precision les deplacerait jusqu'a %.3g "
          "(%.3g fois l'arete mediane de %.3g)\n",
          p.largest_shift, p.largest_shift / p.median_edge, p.median_edge);
}
