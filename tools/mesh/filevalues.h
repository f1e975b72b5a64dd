#pragma once
// The points' coordinates of PLY and OFF files as the files write them.
// OpenMesh's readers hand every point over in single precision, double
// properties and long decimals included; these passes read the same points
// again, as the nearest doubles, for the files that may hold more
// (take_file_precision compares them with the library's reading).
#include <vector>

// PLY: the x, y and z properties of the "vertex" element, in text or in
// either binary byte order, of any of the format's scalar types. Left
// empty for a binary file whose coordinates are all single precision
// (the library's values are then exact), and for a file this pass does not
// follow (the library's reading stands).
void ply_file_values(const char* path, std::vector<double>* values);

// Text OFF (any header of the "[ST][C][N]OFF" family): the first three
// words of each point's line. Left empty for binary OFF, which holds
// single precision, and for a file this pass does not follow.
void off_file_values(const char* path, std::vector<double>* values);
