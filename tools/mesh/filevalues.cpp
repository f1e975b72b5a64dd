#include "filevalues.h"

#include "textcoords.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

// A file's lines (POSIX getline, so any length) and the words in them.
class Words {
 public:
  explicit Words(FILE* f) : f_(f) {}
  ~Words() { free(text_); }
  Words(const Words&) = delete;
  Words& operator=(const Words&) = delete;

  // The next line, whole; false at the end of the file.
  bool next_line() {
    errno = 0;
    const ssize_t n = getline(&text_, &room_, f_);
    if (n < 0) {
      if (errno == ENOMEM) throw std::bad_alloc();
      at_ = end_ = text_;
      return false;
    }
    at_ = text_;
    end_ = text_ + n;
    return true;
  }
  // The next word of the current line, [*b, *e); false at its end.
  bool word_in_line(const char** b, const char** e) {
    while (at_ < end_ && is_text_space(*at_)) ++at_;
    *b = at_;
    while (at_ < end_ && !is_text_space(*at_)) ++at_;
    *e = at_;
    return at_ > *b;
  }
  bool word_in_line(std::string* w) {
    const char *b, *e;
    const bool any = word_in_line(&b, &e);
    w->assign(b, e);
    return any;
  }
  // The next word, on this line or a later one.
  bool word(const char** b, const char** e) {
    while (!word_in_line(b, e))
      if (!next_line()) return false;
    return true;
  }
  bool word(std::string* w) {
    const char *b, *e;
    const bool any = word(&b, &e);
    w->assign(b, e);
    return any;
  }

 private:
  FILE* f_;
  char* text_ = nullptr;
  size_t room_ = 0;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
};

struct File {
  FILE* f;
  explicit File(const char* path) : f(fopen(path, "rb")) {}
  ~File() {
    if (f) fclose(f);
  }
};

// A property of a PLY element: a scalar, or a list (count, then entries).
struct PlyProperty {
  std::string name;
  int bytes = 0;        // the scalar's, or the list entries'
  char kind = 0;        // 'i' signed, 'u' unsigned, 'f' floating
  int count_bytes = 0;  // a list's count, 0 for a scalar
};

struct PlyElement {
  std::string name;
  uint64_t count = 0;
  std::vector<PlyProperty> props;
};

// Bytes and kind of a scalar type name; false for an unknown one.
bool ply_type(const std::string& t, int* bytes, char* kind) {
  static const struct {
    const char* name;
    int bytes;
    char kind;
  } kTypes[] = {{"char", 1, 'i'},  {"int8", 1, 'i'},   {"uchar", 1, 'u'},   {"uint8", 1, 'u'},
                {"short", 2, 'i'}, {"int16", 2, 'i'},  {"ushort", 2, 'u'},  {"uint16", 2, 'u'},
                {"int", 4, 'i'},   {"int32", 4, 'i'},  {"uint", 4, 'u'},    {"uint32", 4, 'u'},
                {"float", 4, 'f'}, {"float32", 4, 'f'}, {"double", 8, 'f'}, {"float64", 8, 'f'}};
  for (const auto& k : kTypes)
    if (t == k.name) {
      *bytes = k.bytes;
      *kind = k.kind;
      return true;
    }
  return false;
}

struct PlyLayout {
  std::string format;  // "ascii", "binary_little_endian", "binary_big_endian"
  std::vector<PlyElement> elements;
};

bool read_ply_property(Words* w, PlyProperty* p) {
  std::string a, b;
  if (!w->word_in_line(&a) || !w->word_in_line(&b)) return false;
  if (a == "list") {
    std::string entry;
    char count_kind;
    if (!ply_type(b, &p->count_bytes, &count_kind) || count_kind == 'f' || !w->word_in_line(&entry) ||
        !ply_type(entry, &p->bytes, &p->kind))
      return false;
    return w->word_in_line(&p->name);
  }
  p->name = b;
  return ply_type(a, &p->bytes, &p->kind);
}

// The header, line by line, up to "end_header".
bool read_ply_layout(Words* w, PlyLayout* layout) {
  std::string word;
  if (!w->next_line() || !w->word_in_line(&word) || word != "ply") return false;
  while (w->next_line()) {
    if (!w->word_in_line(&word)) continue;
    if (word == "end_header") return true;
    if (word == "format") {
      if (!w->word_in_line(&layout->format)) return false;
    } else if (word == "element") {
      PlyElement e;
      std::string count;
      if (!w->word_in_line(&e.name) || !w->word_in_line(&count)) return false;
      char* end;
      e.count = strtoull(count.c_str(), &end, 10);
      if (*end != '\0' || count[0] == '-') return false;
      layout->elements.push_back(e);
    } else if (word == "property") {
      PlyProperty p;
      if (layout->elements.empty() || !read_ply_property(w, &p)) return false;
      layout->elements.back().props.push_back(p);
    }
  }
  return false;
}

int coordinate_of(const std::string& name) {
  return name == "x" ? 0 : name == "y" ? 1 : name == "z" ? 2 : -1;
}

// Whether the values need a pass of their own: a text file, or binary
// coordinates of more than single precision.
bool needs_pass(const PlyLayout& layout, const PlyElement& vertex) {
  if (layout.format == "ascii") return true;
  for (const PlyProperty& p : vertex.props)
    if (coordinate_of(p.name) >= 0 && p.count_bytes == 0 && !(p.kind == 'f' && p.bytes == 4)) return true;
  return false;
}

class BinaryItems {
 public:
  BinaryItems(FILE* f, bool big_endian) : f_(f), swap_(big_endian) {}
  bool scalar(int bytes, char kind, double* v) {
    unsigned char b[8];
    if (fread(b, 1, static_cast<size_t>(bytes), f_) != static_cast<size_t>(bytes)) return false;
    if (swap_)
      for (int i = 0; i < bytes / 2; ++i) std::swap(b[i], b[bytes - 1 - i]);
    *v = value_of(b, bytes, kind);
    return true;
  }

 private:
  static double value_of(const unsigned char* b, int bytes, char kind) {
    if (kind == 'f') {
      if (bytes == 4) {
        float x;
        memcpy(&x, b, 4);
        return x;
      }
      double x;
      memcpy(&x, b, 8);
      return x;
    }
    uint64_t u = 0;
    memcpy(&u, b, static_cast<size_t>(bytes));
    if (kind == 'u') return static_cast<double>(u);
    const int shift = 64 - 8 * bytes;
    return static_cast<double>(static_cast<int64_t>(u << shift) >> shift);
  }
  FILE* f_;
  bool swap_;
};

class TextItems {
 public:
  explicit TextItems(Words* w) : w_(w) {}
  bool scalar(int, char, double* v) {
    const char *b, *e;
    return w_->word(&b, &e) && nearest_double(b, e, v);
  }

 private:
  Words* w_;
};

// Reads the elements up to and with the vertex element, keeping its
// coordinates; false when the data does not follow the header.
template <class Items>
bool read_ply_items(const PlyLayout& layout, Items* items, std::vector<double>* values) {
  for (const PlyElement& e : layout.elements) {
    const bool vertex = e.name == "vertex";
    // Items of no property take no byte: nothing to skip, however many.
    if (e.props.empty() && !vertex) continue;
    for (uint64_t i = 0; i < e.count; ++i) {
      double point[3] = {0.0, 0.0, 0.0};
      for (const PlyProperty& p : e.props) {
        double v;
        if (p.count_bytes == 0) {
          if (!items->scalar(p.bytes, p.kind, &v)) return false;
          const int k = coordinate_of(p.name);
          if (vertex && k >= 0) point[k] = v;
          continue;
        }
        // Each entry takes a byte or a word at the least: a count beyond
        // the file ends at its end.
        if (!items->scalar(p.count_bytes, 'u', &v) || !(v >= 0 && v <= 4294967295.0)) return false;
        for (uint64_t n = static_cast<uint64_t>(v); n > 0; --n)
          if (!items->scalar(p.bytes, p.kind, &v)) return false;
      }
      if (vertex) values->insert(values->end(), point, point + 3);
    }
    if (vertex) return true;
  }
  return false;
}

}  // namespace

void ply_file_values(const char* path, std::vector<double>* values) {
  values->clear();
  File file(path);
  if (!file.f) return;
  Words words(file.f);
  PlyLayout layout;
  if (!read_ply_layout(&words, &layout)) return;
  const PlyElement* vertex = nullptr;
  for (const PlyElement& e : layout.elements)
    if (e.name == "vertex" && !vertex) vertex = &e;
  if (!vertex || !needs_pass(layout, *vertex)) return;
  bool read;
  if (layout.format == "ascii") {
    TextItems items(&words);
    read = read_ply_items(layout, &items, values);
  } else {
    if (layout.format != "binary_little_endian" && layout.format != "binary_big_endian") return;
    // The header was read by lines: the data starts right after the last.
    BinaryItems items(file.f, layout.format == "binary_big_endian");
    read = read_ply_items(layout, &items, values);
  }
  if (!read) values->clear();
}

void off_file_values(const char* path, std::vector<double>* values) {
  values->clear();
  File file(path);
  if (!file.f) return;
  Words words(file.f);
  std::string word;
  if (!words.next_line() || !words.word_in_line(&word)) return;
  // [ST][C][N]OFF, with 4 (points in four dimensions) or n (any number of
  // them) left to the library alone.
  const size_t off = word.rfind("OFF");
  if (off == std::string::npos || off + 3 != word.size() ||
      word.find_first_not_of("STCN") < off)
    return;
  // The counts: on the header's line, or on the next line with words.
  std::string count;
  if (!words.word_in_line(&count) && !words.word(&count)) return;
  if (count == "BINARY") return;
  char* end;
  const unsigned long long points = strtoull(count.c_str(), &end, 10);
  if (*end != '\0' || count[0] == '-') return;
  for (unsigned long long i = 0; i < points; ++i) {
    // Blank lines and comments stand between point lines.
    const char *b, *e;
    do {
      if (!words.next_line()) return values->clear();
    } while (!words.word_in_line(&b, &e) || *b == '#');
    for (int k = 0; k < 3; ++k) {
      double v;
      if ((k > 0 && !words.word_in_line(&b, &e)) || !nearest_double(b, e, &v)) return values->clear();
      values->push_back(v);
    }
  }
}
