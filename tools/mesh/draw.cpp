#include "draw.h"

#include <cairo.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fileout.h"

namespace {

// Cap edges: dark, a little wider than the seam strokes of the wall.
const uint8_t kCapEdge[3] = {59, 33, 15};
const double kCapEdgeWidth = 0.7, kSeamWidth = 0.5;

std::string hex_colour(const uint8_t* rgb) {
  char text[8];
  snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

void set_colour(cairo_t* cr, const uint8_t* rgb) {
  cairo_set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
}

// Cairo keeps its first failure in the context and the surface and draws
// nothing more after it; a picture is only written when none happened.
void require_drawn(cairo_status_t status, const char* path) {
  if (status == CAIRO_STATUS_SUCCESS) return;
  if (status == CAIRO_STATUS_NO_MEMORY) fail(EXIT_NO_MEMORY, "memoire insuffisante (image %s)\n", path);
  fail(EXIT_BAD_INPUT, "image non dessinee : %s (%s)\n", path, cairo_status_to_string(status));
}

}  // namespace

PictureFormat picture_format(const char* path) {
  const char* dot = strrchr(path, '.');
  if (!dot || strchr(dot, '/')) return PICTURE_NONE;
  if (strcasecmp(dot + 1, "svg") == 0) return PICTURE_SVG;
  if (strcasecmp(dot + 1, "png") == 0) return PICTURE_PNG;
  return PICTURE_NONE;
}

void draw_svg(const Scene& s, const char* path) {
  write_file_or_fail(path, [&s](FILE* f) {
    fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
            s.width, s.height, s.width, s.height);
    fprintf(f, "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", s.width, s.height);
    fprintf(f, "<g stroke-linejoin=\"round\">\n");
    const std::string edge = hex_colour(kCapEdge);
    for (const SceneTri& t : s.tris) {
      const std::string fill = hex_colour(t.fill);
      fprintf(f,
              "<polygon points=\"%.2f,%.2f %.2f,%.2f %.2f,%.2f\" fill=\"%s\" stroke=\"%s\" stroke-width=\"%.1f\"/>\n",
              t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], fill.c_str(), t.cap ? edge.c_str() : fill.c_str(),
              t.cap ? kCapEdgeWidth : kSeamWidth);
    }
    fprintf(f, "</g>\n");
    fprintf(f, "</svg>\n");
    return !ferror(f);
  });
}

void draw_png(const Scene& s, const char* path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.width, s.height);
  // Destroyed on every path: a failure raises out of this function.
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> owned(surface, cairo_surface_destroy);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const SceneTri& t : s.tris) {
    cairo_move_to(cr, t.x[0], t.y[0]);
    cairo_line_to(cr, t.x[1], t.y[1]);
    cairo_line_to(cr, t.x[2], t.y[2]);
    cairo_close_path(cr);
    set_colour(cr, t.fill);
    cairo_fill_preserve(cr);
    // Filled triangles alone leave light seams between neighbours; the wall
    // is stroked in its own colour, the cap with its edge colour.
    if (t.cap) set_colour(cr, kCapEdge);
    cairo_set_line_width(cr, t.cap ? kCapEdgeWidth : kSeamWidth);
    cairo_stroke(cr);
  }
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  require_drawn(drawn, path);
  require_drawn(cairo_surface_status(surface), path);
  write_file_or_fail(path, [surface](FILE* f) {
    const auto to_file = [](void* file, const unsigned char* data, unsigned int length) {
      return fwrite(data, 1, length, static_cast<FILE*>(file)) == length ? CAIRO_STATUS_SUCCESS
                                                                          : CAIRO_STATUS_WRITE_ERROR;
    };
    return cairo_surface_write_to_png_stream(surface, to_file, f) == CAIRO_STATUS_SUCCESS;
  });
}
