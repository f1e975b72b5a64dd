#pragma once
// Every file the tool writes appears complete or not at all: it goes
// through pellumatic's write_whole_file (a temporary beside the
// destination, renamed over it).
#include <cstdio>

#include "io/meshio.h"
#include "mesh/fail.h"

// body(FILE*) writes the file and returns false on a failed write. Failure
// prints its line and raises RunFailure, as write_whole_file says.
template <class Body>
void write_file_or_fail(const char* path, const Body& body) {
  const auto call = [](FILE* f, const void* ctx) { return (*static_cast<const Body*>(ctx))(f); };
  write_whole_file(path, call, &body);
}
