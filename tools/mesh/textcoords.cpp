#include "textcoords.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal number, [+-](digits[.digits]|.digits)[(e|E)[+-]digits],
// and nothing else: what both libraries read whole and the same way.
bool plain_number(const char* s, const char* end) {
  if (s < end && (*s == '+' || *s == '-')) ++s;
  const char* digits = s;
  while (s < end && is_digit(*s)) ++s;
  bool any = s > digits;
  if (s < end && *s == '.') {
    const char* decimals = ++s;
    while (s < end && is_digit(*s)) ++s;
    any = any || s > decimals;
  }
  if (!any) return false;
  if (s < end && (*s == 'e' || *s == 'E')) {
    ++s;
    if (s < end && (*s == '+' || *s == '-')) ++s;
    const char* exponent = s;
    while (s < end && is_digit(*s)) ++s;
    if (s == exponent) return false;
  }
  return s == end;
}

// The word's fault, TEXT_FINE for a plain number whose single-precision
// value, as the readers store it, is finite. (Finite values beyond
// pellumatic's limit are refused with the points of every format.) *value
// receives the word's nearest double, what the file says.
TextFault word_fault(const char* s, const char* end, double* value) {
  if (!plain_number(s, end)) return TEXT_NOT_A_NUMBER;
  nearest_double(s, end, value);
  return fits_single_precision(*value) ? TEXT_FINE : TEXT_BEYOND_FLOAT;
}

bool report(TextFault fault, int64_t line, LibraryRead* r) {
  if (fault == TEXT_FINE) return true;
  r->text_fault = fault;
  r->fault_line = line;
  return false;
}

// Lines as tinyobjloader cuts them: at "\n", "\r\n" or a lone "\r"; each
// line ends at its first NUL, as the library reads it as a C string.
template <class Visit>
bool for_each_obj_line(const char* path, Visit visit) {
  FILE* f = fopen(path, "rb");
  if (!f) return true;  // the library's read reports it
  char* text = nullptr;
  size_t room = 0;
  int64_t line = 0;
  bool fine = true;
  ssize_t len;
  errno = 0;
  while (fine && (len = getline(&text, &room, f)) > 0) {
    char* end = text + len;
    if (end[-1] == '\n') *--end = '\0';
    // A last "\r" belongs to the "\r\n" ending; every other one ends a line.
    if (end > text && end[-1] == '\r') *--end = '\0';
    for (char* from = text; fine;) {
      char* cr = static_cast<char*>(memchr(from, '\r', static_cast<size_t>(end - from)));
      if (cr) *cr = '\0';
      fine = visit(from, ++line);
      if (!cr) break;
      from = cr + 1;
    }
  }
  const bool no_memory = fine && errno == ENOMEM;
  free(text);
  fclose(f);
  if (no_memory) throw std::bad_alloc();
  return fine;
}

// Trims like OpenMesh's text STL reader and splits at white space like its
// string stream: the first word is skipped, the next three are the corner.
TextFault stl_corner_fault(const std::string& text, std::vector<double>* values) {
  const char* s = text.c_str();
  const char* end = s + text.size();
  for (int word = 0; word < 4; ++word) {
    while (s < end && is_text_space(*s)) ++s;
    const char* start = s;
    while (s < end && !is_text_space(*s)) ++s;
    if (word == 0) continue;
    double v = 0.0;
    const TextFault f = word_fault(start, s, &v);
    if (f != TEXT_FINE) return f;
    values->push_back(v);
  }
  return TEXT_FINE;
}

}  // namespace

bool nearest_double(const char* s, const char* end, double* v) {
  if (s < end && *s == '+') ++s;
  const std::from_chars_result r = std::from_chars(s, end, *v);
  return r.ec == std::errc() && r.ptr == end;
}

bool check_obj_coordinates(const char* path, LibraryRead* r) {
  return for_each_obj_line(path, [r](const char* token, int64_t line) {
    token += strspn(token, " \t");
    if (token[0] != 'v' || (token[1] != ' ' && token[1] != '\t')) return true;
    token += 2;
    for (int k = 0; k < 3; ++k) {
      token += strspn(token, " \t");
      const char* end = token + strcspn(token, " \t\r");
      double v = 0.0;
      if (!report(word_fault(token, end, &v), line, r)) return false;
      r->file_values.push_back(v);
      token = end;
    }
    return true;
  });
}

bool check_stl_coordinates(const char* path, LibraryRead* r) {
  std::ifstream in(path);
  std::string text;
  int64_t line = 0;
  while (std::getline(in, text)) {
    ++line;
    if (text.find("outer") == std::string::npos && text.find("OUTER") == std::string::npos) continue;
    for (int corner = 0; corner < 3; ++corner) {
      // A corner line missing at the end reads as an empty one.
      if (!std::getline(in, text)) text.clear();
      if (!report(stl_corner_fault(text, &r->file_values), ++line, r)) return false;
    }
  }
  return true;
}
