#pragma once
// Coordinates of text mesh files checked before a library reads them. The
// OBJ and text STL readers take "nan", "inf", "1,5" or a missing number for
// 0 (or for the digits before the comma) without a word; each coordinate
// they would read is checked here first, on the lines they would read it
// from, so that such a file is refused with the line instead of becoming a
// wrong mesh. The libraries store single precision; the values read here
// are kept as the nearest doubles, for files that need more
// (take_file_precision).
#include "soup.h"

// The point lines ("v x y z ...") of an OBJ file, split into lines and
// words as tinyobjloader splits them, each point's three coordinates
// appended to r->file_values. Sets r->text_fault and r->fault_line at the
// first bad coordinate; false then.
bool check_obj_coordinates(const char* path, LibraryRead* r);

// The three lines after each line holding "outer" (or "OUTER") of a text
// STL file, whose first word OpenMesh skips and whose next three it reads
// as the corner. Same report as check_obj_coordinates; the values are
// appended by corner.
bool check_stl_coordinates(const char* path, LibraryRead* r);

// White space as the C library's isspace sees it in the "C" locale.
inline bool is_text_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The whole word [s, end) as a number, the nearest double (from_chars
// rounds correctly, like strtod, but takes no leading '+'); false when it
// is no number or holds more.
bool nearest_double(const char* s, const char* end, double* v);
