/*
 * Hands the arguments to mesh_tool_run, whose result becomes the exit status.
 */
#include "commands.h"

int main(int argc, char** argv) { return mesh_tool_run(argc, argv); }
