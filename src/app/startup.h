#pragma once
// Exhausted memory before main. The OpenMP run time allocates its settings
// in its library constructor, before main runs; when that fails it prints
// "libgomp: Out of memory allocating N bytes" and exits with status 1. An
// executable that lists startup_hold_stderr in its .preinit_array (which
// runs before every library constructor) and calls startup_done first
// thing in main reports that failure as exhausted memory instead: the one
// line "memoire insuffisante (OpenMP)" and status 3.

// Holds standard error in a buffer until startup_done, and arranges for an
// exit that happens before it to be examined. Only for .preinit_array.
void startup_hold_stderr();

// Lets standard error through again, unbuffered, after printing anything a
// constructor wrote to it.
void startup_done();
