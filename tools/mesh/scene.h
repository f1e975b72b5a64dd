#pragma once
// The picture of a cap in its opening: the wall faces around the opening,
// faded, and the cap, shaded with its edges drawn, seen from a given side
// with an orthographic projection and drawn back to front.
#include <cstdint>
#include <vector>

#include "io/meshio.h"
#include "mesharrays.h"

// The side the picture is seen from. The direction from the scene to the
// eye has the azimuth (degrees around z, from +x towards +y) and the
// elevation (degrees above the xy plane); z points up in the picture, or y
// when looking along z. The automatic view faces the opening (or a mesh's
// faces on the whole) from slightly above.
struct View {
  bool automatic;
  double azimuth;    // when not automatic
  double elevation;  // when not automatic
};

// "auto", or "AZIMUTH,ELEVATION" in degrees; false for anything else.
bool parse_view(const char* text, View* out);

struct SceneTri {
  double x[3], y[3];  // pixels, y downwards
  double depth;       // along the viewing direction, larger is nearer
  int64_t order;      // wall faces first, then cap triangles, in file order
  uint8_t fill[3];    // RGB
  bool cap;           // cap triangles have their edges drawn
};

struct Scene {
  int width, height;           // pixels
  std::vector<SceneTri> tris;  // back to front
  int64_t wall_shown;          // wall faces in the picture
};

// pts: the np wall points followed by any created points; cap: triangles
// over pts. Wall faces with a corner within 1.6 opening radii of the
// contour's centre are shown.
Scene build_scene(const InputMesh& in, const std::vector<double>& pts,
                  const std::vector<int32_t>& cap, const View& view);

// A whole mesh (a filled result, any wall), every face shaded alike, seen
// from its bounding box's centre.
Scene build_mesh_scene(const MeshArrays& mesh, const View& view);
