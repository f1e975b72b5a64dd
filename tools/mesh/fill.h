#pragma once
// pellumatic-mesh fill: every chosen hole of a mesh closed in one command.
//
// The mesh is read once. Each hole gets pellumatic's input file for a
// neighbourhood of the wall around it (holewall.h), with its contour and
// coarse cap as prepare makes them, and the real pellumatic executable,
// found beside this one, runs on it as a child process, up to --jobs at a
// time, with one OpenMP thread each unless the holes are fewer than the
// jobs. Children rather than threads: the
// parameter record and the log of pellumatic are one per process, so runs
// in separate processes cannot disturb each other, and each hole is filled
// by exactly the program and options a user would run by hand. The caps
// then join the mesh, which is written once.

// The usage line of the command.
extern const char kUsageFill[];

// Exit status of a run that wrote the mesh while some chosen hole was left
// open or failed its verdict.
const int kExitHolesFailed = 5;

int run_fill(int argc, char** argv);
