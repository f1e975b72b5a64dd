#pragma once
// The input and output files: headerless little-endian binary.
#include <cstdint>
#include <cstdio>

#include "mesh/stores.h"

// The input as read: four counts and four arrays, each allocated by
// read_input and released by input_free. Every index is in [0, np).
struct InputMesh {
  int32_t np;  // wall points
  int32_t nf;  // wall faces
  int32_t n;   // contour length
  int32_t m;   // cap triangles
  double* pts;       // 3 per wall point
  int32_t* faces;    // 3 per wall face
  int32_t* contour;  // n wall point indices, a closed loop
  int32_t* cap;      // 3 per cap triangle
};

// Largest coordinate magnitude accepted, in mm (a million kilometres): far
// beyond any real part, and low enough that squared lengths, areas and the
// fairing solver's products of coordinates stay finite. Larger values,
// like NaN and infinities, make the points unreadable; near the largest
// doubles a single midpoint or edge length already overflows.
const double k_max_coordinate = 1e15;

// Reads one 4-byte little-endian integer; true when a whole item was read.
bool read_i32(FILE* f, int32_t* out);

// Reads and validates the input file. Every failure prints its line and
// raises RunFailure: status 2 for an input that is missing, short or
// invalid, status 3 when a section it holds cannot be allocated or the C
// library runs out of memory opening it ("memoire insuffisante (entree)").
InputMesh read_input(const char* path);

// Frees the four arrays and zeroes *in; a zeroed record is a no-op.
void input_free(InputMesh* in);

// What the writer puts after the cap triangles. The two arrays are owned
// by the record's holder (malloc'd, released by write_output).
struct OutputExtras {
  double* faired;  // 3 doubles per vertex of the stores (all of them), or null
  double* draped;  // same shape, or null
  double border_distance;  // trailing double, written with draped
};

// Writes a file through body(f, ctx), which returns false on a failed
// write. The file appears complete or not at all: it is written beside the
// destination and renamed over it, so a failed write leaves an existing
// file untouched and no temporary behind, whether the failure is a write
// error, a file size limit, a pipe whose reader has gone, a raised
// RunFailure from the body, or SIGINT, SIGTERM or SIGHUP (which then end
// the process as they would have). A symbolic link is kept and the file it
// points to is replaced; a destination that is not a regular file (a
// device, a pipe) is written in place. Failure prints "sortie
// inaccessible : %s\n" with the path and raises RunFailure with status 2,
// or, when the C library runs out of memory opening the stream,
// "memoire insuffisante (sortie)\n" and status 3.
void write_whole_file(const char* path, bool (*body)(FILE* f, const void* ctx), const void* ctx);

// Writes the output file with write_whole_file: the created points of V
// (from np on), the triangles of T, and the extras present. Releases
// extras->faired and extras->draped, whether the write succeeds or fails.
void write_output(const char* path, int32_t np, const Verts* V, const Tris* T,
                  OutputExtras* extras);
