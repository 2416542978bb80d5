/*
 * Builds the shape and parameter names of an n-state model, and resolves parameter names and
 * run-file paths. It turns a Settings record into bytes, back into a record, or into an equality
 * test by handing visit_settings a writer, a reader or a comparer. Compile-time field counts tie
 * each record's fields to that visitor.
 */
#include "records/settings.h"

#include <cstddef>
#include <utility>

#include "records/bytes.h"
#include "records/lineio.h"

namespace varnic {

ModelShape model_shape(int n) {
  ModelShape shape;
  shape.num_states = n;
  // Every ordered pair of distinct states has one rate, and "scale" comes after them. For n = 3
  // that gives 6 + 1 = 7 parameters: q01 q02 q10 q12 q20 q21 scale, then the empty end marker.
  shape.num_params = n * n - n + 1;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (j != i) shape.pname.push_back("q" + std::to_string(i) + std::to_string(j));
  shape.pname.push_back("scale");
  shape.pname.push_back("");
  return shape;
}

int param_index(const ModelShape& shape, const std::string& name) {
  for (std::size_t k = 0; k < shape.pname.size(); k++)
    if (!shape.pname[k].empty() && shape.pname[k] == name) return static_cast<int>(k);
  return -1;
}

RunFile run_file(const RunFiles& files, const std::string& path) {
  if (same_file(path, files.outfile)) return RunFile::results;
  if (same_file(path, files.infile)) return RunFile::data;
  if (same_file(path, files.ctlfile)) return RunFile::control;
  // An empty sets name means the run has no sets file, so it is not compared.
  if (!files.setsfile.empty() && same_file(path, files.setsfile)) return RunFile::sets;
  return RunFile::none;
}

const char* root_prior_name(RootKind kind) {
  switch (kind) {
    case RootKind::flat: return "flat";
    case RootKind::equal: return "equal";
    case RootKind::stationary: return "stationary";
    case RootKind::fitzjohn: return "fitzjohn";
    case RootKind::given: return "given";
  }
  return "flat";
}

// num_params - 1 drops "scale", and scaling (0 or 1) adds it back. Three states give 6 counted
// parameters without scaling and 7 with it.
int counted_params(const ModelShape& shape) { return shape.num_params - 1 + shape.scaling; }

namespace {

// The number of fields of an aggregate: the most initialisers that brace
// initialisation takes (an array among them counts each of its elements).
struct AnyField {
  // This is declared but never defined, because it appears only inside decltype. There it converts
  // to whatever field type the brace initialisation needs.
  template <typename T>
  operator T&() const;
};
template <typename T, typename... A>
constexpr auto takes(int) -> decltype(T{std::declval<A>()...}, true) {
  return true;
}
template <typename T, typename... A>
constexpr bool takes(...) {
  return false;
}
template <typename T, typename... A>
constexpr std::size_t field_count() {
  // One AnyField is added at a time until the braces refuse. For example, RootPrior accepts 1 +
  // MAX_STATES = 7.
  if constexpr (takes<T, A..., AnyField>(0))
    return field_count<T, A..., AnyField>();
  else
    return sizeof...(A);
}

// A field added to Settings or to a record in it changes its count: list it
// in visit_settings, then count it here.
static_assert(field_count<Settings>() == 12, "a field of Settings is missing from visit_settings");
static_assert(field_count<ModelShape>() == 5, "a field of ModelShape is missing from visit_settings");
static_assert(field_count<SearchSettings>() == 7, "a field of SearchSettings is missing from visit_settings");
static_assert(field_count<RunFiles>() == 6, "a field of RunFiles is missing from visit_settings");
static_assert(field_count<RootPrior>() == 1 + MAX_STATES, "a field of RootPrior is missing from visit_settings");

struct FieldWriter {
  ByteWriter& w;
  void operator()(int value) { w.put(value); }
  void operator()(double value) { w.put(value); }
  // Bools and enums are written as ints, and FieldReader range-checks them when reading them back.
  void operator()(bool value) { w.put(static_cast<int>(value)); }
  void operator()(const std::string& value) { w.put_text(value); }
  void operator()(RootKind value) { w.put(static_cast<int>(value)); }
  void operator()(Interactive value) { w.put(static_cast<int>(value)); }
};

// Reads each field; `valid` turns false at a flag or kind out of its range.
struct FieldReader {
  ByteReader& r;
  bool valid = true;
  void operator()(int& value) { value = r.get<int>(); }
  void operator()(double& value) { value = r.get<double>(); }
  void operator()(std::string& value) { value = r.get_text(); }
  // Only 0 or 1 is accepted. Any other int turns valid false and reads as false.
  void operator()(bool& value) { value = within(0, 1) == 1; }
  void operator()(RootKind& value) {
    value = static_cast<RootKind>(within(static_cast<int>(RootKind::flat), static_cast<int>(RootKind::given)));
  }
  void operator()(Interactive& value) {
    value = static_cast<Interactive>(
        within(static_cast<int>(Interactive::analysis_only), static_cast<int>(Interactive::session_only)));
  }
  // The next int, or lowest when it lies outside lowest..highest.
  int within(int lowest, int highest) {
    const int value = r.get<int>();
    if (value >= lowest && value <= highest) return value;
    valid = false;
    return lowest;
  }
};

struct FieldsEqual {
  bool equal = true;
  template <typename T>
  void operator()(const T& a, const T& b) {
    equal = equal && a == b;
  }
};

}  // namespace

std::string write_settings(const Settings& s) {
  ByteWriter w;
  visit_settings(FieldWriter{w}, s);
  return w.bytes;
}

bool read_settings(const std::string& bytes, std::size_t& at, Settings& s) {
  ByteReader r{bytes, at};
  FieldReader read{r};
  visit_settings(read, s);
  const int n = s.shape.num_states;
  // The state count is checked only after every field is read. at takes the reader's position only
  // when the whole record passes.
  if (!r.ok || !read.valid || n < 2 || n > MAX_STATES) return false;
  // The names follow from the number of states.
  ModelShape named = model_shape(n);
  s.shape.num_params = named.num_params;
  s.shape.pname = std::move(named.pname);
  at = r.at;
  return true;
}

bool operator==(const Settings& a, const Settings& b) {
  FieldsEqual same;
  // Fields are compared with ==, so a NaN double makes two records unequal.
  visit_settings(same, a, b);
  return same.equal;
}

bool operator!=(const Settings& a, const Settings& b) { return !(a == b); }

}  // namespace varnic
