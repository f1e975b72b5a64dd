#pragma once
// The run driver: one whole run of the program from its argument vector.

// Runs pellumatic and returns the exit status (0, 2, 3 or 4). Every failure
// has printed its line on standard error by then.
int pellumatic_run(int argc, char** argv);
