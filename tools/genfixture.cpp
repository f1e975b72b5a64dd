// Writes a synthetic pellumatic input file:
//   pellumatic-genfixture flat|cylinder|pierced OUTPUT.bin
#include <cstdio>
#include <cstring>

#include "fixtures.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage : pellumatic-genfixture flat|cylinder|pierced sortie.bin\n");
    return 2;
  }
  FixtureMesh mesh;
  if (strcmp(argv[1], "flat") == 0) {
    mesh = flat_wall_with_hole();
  } else if (strcmp(argv[1], "cylinder") == 0) {
    mesh = cylinder_with_hole();
  } else if (strcmp(argv[1], "pierced") == 0) {
    // A flat cap pierced by a pyramid standing in the opening.
    FlatHoleOptions o;
    o.fan_from_contour = true;
    o.obstacle_half = 6.0;
    mesh = flat_wall_with_hole(o);
  } else {
    fprintf(stderr, "forme inconnue : %s\n", argv[1]);
    return 2;
  }
  if (!write_input_file(argv[2], mesh)) {
    fprintf(stderr, "sortie inaccessible : %s\n", argv[2]);
    return 2;
  }
  return 0;
}
