#include "app/run.h"

int main(int argc, char** argv) { return pellumatic_run(argc, argv); }
