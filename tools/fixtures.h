#pragma once
// Synthetic inputs: walls with an opening and a coarse cap over it, written
// in pellumatic's input format. Used by the tests, the benchmark and the
// shipped example.
#include <cstdint>
#include <string>
#include <vector>

struct FixtureMesh {
  std::vector<double> pts;       // 3 per wall point
  std::vector<int32_t> faces;    // 3 per wall face
  std::vector<int32_t> contour;  // closed loop of wall point indices
  std::vector<int32_t> cap;      // 3 per cap triangle
};

struct FlatHoleOptions {
  double hole_radius = 10.0;  // mm
  int contour_points = 24;    // points around the hole (also per ring)
  int rings = 4;              // rings of wall faces around the hole
  double ring_step = 2.0;     // radial spacing of the rings, mm
  double apex_z = 0.0;        // height of the cap's centre point (0 = flat cap)
  // When set, a square sheet of wall faces at z = floor_z under the hole,
  // which a cap whose apex lies below it pierces.
  bool floor_sheet = false;
  double floor_z = -2.0;
  int floor_cells = 8;        // sheet cells per side
  // When set, the cap is a fan from the first contour point (so no wall
  // point lies inside the opening) instead of a fan from the centre point.
  bool fan_from_contour = false;
  // When cap_rings > 0, the cap is a coarse disc instead of a fan: that
  // many rings of wall points (used by no wall face) inside the opening,
  // spaced evenly down to the centre point, each with about a quarter of the
  // contour's points per unit length, on the dome z = apex_z (1 - (r/R)^2).
  int cap_rings = 0;
  // When obstacle_half > 0, a square pyramid of four wall faces under the
  // hole, base at obstacle_base_z with half-width obstacle_half, peak on the
  // axis at obstacle_peak_z: an obstacle that a flat cap rests against.
  double obstacle_half = 0.0;
  double obstacle_base_z = -2.0;
  double obstacle_peak_z = 1.0;
  // With obstacle_cells > 1 (even), the pyramid is a grid of that many cells
  // per side instead of four faces, so that its faces are as small as the
  // rest of the wall's.
  int obstacle_cells = 1;
  // With star_tips > 0 the opening is a star instead of a circle: point i of
  // every ring lies at the ring's radius plus hole_radius * star_depth *
  // cos(star_tips * angle), so the contour and the rings keep their radial
  // order and the fan from the centre stays a valid cap.
  int star_tips = 0;
  double star_depth = 0.0;
};

// Annular wall in the plane z = 0 around a round hole centred on the
// origin; the cap is a fan from an extra wall point (used by no wall face)
// at (0, 0, apex_z) to the contour, or from the first contour point. Faces
// and cap are oriented with +z normals (the obstacle's outwards).
FixtureMesh flat_wall_with_hole(const FlatHoleOptions& o = FlatHoleOptions());

struct CylinderHoleOptions {
  double radius = 20.0;   // cylinder radius, mm
  double length = 60.0;   // along z, mm
  int around = 48;        // grid columns around the axis
  int along = 24;         // grid rows along the axis
  int hole_cols = 12;     // columns of the window removed from the wall
  int hole_rows = 8;      // rows of the window
};

// Open cylinder around the z axis with a rectangular window cut out of it;
// the cap is the window's grid cells, its inner grid points being wall
// points used by no wall face. Normals point outwards.
FixtureMesh cylinder_with_hole(const CylinderHoleOptions& o = CylinderHoleOptions());

struct ScanOptions {
  int cols = 230;          // grid cells along x
  int rows = 224;          // grid cells along y
  double cell = 1.0;       // mm
  double jitter = 0.2;     // in-plane displacement of the points, share of a cell
  double amplitude = 3.0;  // of the waves in z, mm
  double wavelength = 40.0;  // mm
  int holes = 106;         // at most the lattice's sites, half a spacing or more from the rim
  int spacing = 20;        // cells between hole centres
  double hole_min = 1.6;   // hole radii, cells: varied between these
  double hole_max = 4.2;
  double scale = 1.0;      // every coordinate multiplied by this
};

// A scan-like wall: a wavy sheet of jittered grid triangles with small
// round holes on a lattice (radii and centres varied deterministically),
// away from the rim and from each other. No contour or cap: the borders
// are the rim, then the holes in lattice order. Normals point up (+z).
FixtureMesh scan_with_holes(const ScanOptions& o = ScanOptions());

// The input file's bytes.
std::vector<uint8_t> encode_input(const FixtureMesh& mesh);
bool write_input_file(const std::string& path, const FixtureMesh& mesh);
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
