#pragma once
// Writing a scene as a picture: SVG text written directly, PNG through
// cairo. Failures print "sortie inaccessible : %s\n" and raise RunFailure
// with status 2.
#include "scene.h"

enum PictureFormat { PICTURE_NONE, PICTURE_SVG, PICTURE_PNG };

// By the path's extension, case-insensitive.
PictureFormat picture_format(const char* path);

void draw_svg(const Scene& s, const char* path);
void draw_png(const Scene& s, const char* path);
