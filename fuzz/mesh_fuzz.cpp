// libFuzzer target for pellumatic-mesh prepare: arbitrary bytes as a wall
// mesh file. The first byte picks the format from its two low bits (0 stl,
// 1 obj, 2 ply, 3 off) and, with bit 2 set, asks for border 1 with
// "--hole 1" instead of the longest border; the ASCII digits '0' to '7'
// cover every case. The rest of the input is the file. Besides the
// sanitizers' findings, the target aborts on an exit status other than 0,
// 2 or 3, on a failed run that leaves an output behind and on a successful
// one whose output pellumatic cannot read back. Every file is also read by
// the same lenient reading on its own (border points welded, touching
// sheets let through), and the target aborts unless each border loop is a polygon of border
// edges through each point once (twice where a piece hangs by it), every border edge on one loop.
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "io/meshio.h"
#include "loops.h"
#include "mesh/fail.h"
#include "meshfile.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  // The tool's standard error goes nowhere while fuzzing; the sanitizers'
  // report channel stays open.
  __sanitizer_report_error_summary(what);
  abort();
}

std::string scratch_path() { return "/tmp/pellumatic-mesh-fuzz-" + std::to_string(getpid()); }

const char* const k_extensions[] = {"stl", "obj", "ply", "off"};

std::string input_path(int format) { return scratch_path() + "/wall." + k_extensions[format]; }
std::string output_path() { return scratch_path() + "/entree.bin"; }

// Removes the scratch files when the fuzzer ends normally.
void remove_scratch() {
  for (int f = 0; f < 4; ++f) unlink(input_path(f).c_str());
  unlink(output_path().c_str());
  rmdir(scratch_path().c_str());
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool reads_back(const std::string& path) {
  try {
    InputMesh in = read_input(path.c_str());
    input_free(&in);
    return true;
  } catch (const RunFailure&) {
    return false;
  }
}

// The loops of the mesh as fill reads it: each a polygon of border edges
// (of one face) through each point once, or twice where a piece hangs by
// it, together every border edge once;
// beside edges of three faces or more, border edges that close no loop
// (a fin's free edges) are on none.
void check_fill_loops(const std::string& path) {
  Halfedges h;
  ScanReading reading;
  MeshArrays m;
  try {
    m = read_scanned_mesh(path.c_str(), &h, &reading);
  } catch (const RunFailure&) {
    return;
  }
  const std::vector<Loop> loops = find_loops(m, h);
  const std::vector<uint8_t> border = border_edges(h);
  const int64_t borders = std::count(border.begin(), border.end(), 1);
  // Border edges leaving each point: a loop passes a point once, or twice
  // where a piece hangs by it, never more often than border edges leave it.
  std::vector<int32_t> leaving(h.first.size(), 0);
  for (size_t e = 0; e < border.size(); ++e)
    if (border[e]) ++leaving[h.edges[e].to];
  int64_t loop_edges = 0;
  std::vector<int32_t> on_loop(h.first.size(), 0);
  for (const Loop& l : loops) {
    const size_t n = l.verts.size();
    check(n >= 3 && l.faces.size() == n, "a loop of fewer than three points");
    for (size_t j = 0; j < n; ++j) {
      const int32_t a = l.verts[j], b = l.verts[(j + 1) % n];
      check(on_loop[a] < leaving[a], "a loop through a point more often than border edges leave it");
      ++on_loop[a];
      const int64_t back = find_half(h, b, a);
      check(find_half(h, a, b) < 0 && back >= 0 && border[back], "a loop edge that is not a border edge");
    }
    for (const int32_t v : l.verts) on_loop[v] = 0;
    loop_edges += static_cast<int64_t>(n);
  }
  if (reading.crowded_edges == 0)
    check(loop_edges == borders, "border edges on no loop or on two");
  else
    check(loop_edges <= borders, "border edges on two loops");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The tool reports every refusal on standard error; thousands of lines a
  // second would drown the fuzzer's own. Only the tool's stream is
  // replaced: file descriptor 2 stays open for the fuzzer and the
  // sanitizers, which hold their own handles on it.
  FILE* quiet = fopen("/dev/null", "w");
  if (quiet) stderr = quiet;
  mkdir(scratch_path().c_str(), 0700);
  atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int format = data[0] & 3;
  const bool second_border = (data[0] & 4) != 0;
  const std::string wall = input_path(format);
  const std::string input = output_path();
  check(write_file(wall, data + 1, size - 1), "cannot write the scratch mesh file");
  unlink(input.c_str());

  std::vector<std::string> args = {"pellumatic-mesh", "prepare", wall, input};
  if (second_border) args.insert(args.end(), {"--hole", "1"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int status = mesh_tool_run(static_cast<int>(args.size()), argv.data());

  if (status == 0) {
    check(reads_back(input), "prepare wrote an input file pellumatic refuses");
  } else {
    check(status == EXIT_BAD_INPUT || status == EXIT_NO_MEMORY, "unexpected exit status");
    check(!exists(input), "failed prepare left an output file");
  }
  check_fill_loops(wall);
  return 0;
}
