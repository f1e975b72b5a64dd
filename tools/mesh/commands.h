#pragma once
// The three commands of pellumatic-mesh.

// Runs pellumatic-mesh with its argument vector and returns the exit
// status: 0, 2 for usage and input errors, 3 for exhausted memory. Every
// failure has printed its line on standard error by then.
int mesh_tool_run(int argc, char** argv);
