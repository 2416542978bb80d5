#include "records/settings.h"

#include "records/bytes.h"
#include "records/lineio.h"

namespace varnic {

ModelShape model_shape(int n) {
  ModelShape shape;
  shape.num_states = n;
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

int counted_params(const ModelShape& shape) { return shape.num_params - 1 + shape.scaling; }

std::string write_settings(const Settings& s) {
  ByteWriter w;
  w.put(s.shape.num_states);
  w.put(s.shape.scaling);
  w.put(s.search.converge);
  w.put(s.search.rate);
  w.put(s.search.number);
  w.put(s.search.caution);
  w.put(s.search.starts);
  w.put(static_cast<int>(s.search.adaptive));
  w.put(s.search.partial);
  w.put_text(s.files.ctlfile);
  w.put_text(s.files.infile);
  w.put(s.files.inflag);
  w.put_text(s.files.outfile);
  w.put(s.files.outflag);
  w.put(s.stepsize);
  w.put(s.interactive);
  w.put(s.seed);
  w.put(s.seedflag);
  w.put(s.threads);
  w.put(s.summary);
  w.put_text(s.files.setsfile);
  w.put(s.ambiguous);
  w.put(s.trait);
  w.put(s.traitflag);
  w.put(static_cast<int>(s.shape.root.kind));
  for (const double p : s.shape.root.given) w.put(p);
  return w.bytes;
}

bool read_settings(const std::string& bytes, std::size_t& at, Settings& s) {
  ByteReader r{bytes, at};
  const int n = r.get<int>();
  if (!r.ok || n < 2 || n > MAX_STATES) return false;
  s.shape = model_shape(n);  // the names follow from the number of states
  s.shape.scaling = r.get<int>();
  s.search.converge = r.get<double>();
  s.search.rate = r.get<double>();
  s.search.number = r.get<int>();
  s.search.caution = r.get<int>();
  s.search.starts = r.get<int>();
  const int adaptive = r.get<int>();
  if (adaptive != 0 && adaptive != 1) return false;
  s.search.adaptive = adaptive == 1;
  s.search.partial = r.get<int>();
  s.files.ctlfile = r.get_text();
  s.files.infile = r.get_text();
  s.files.inflag = r.get<int>();
  s.files.outfile = r.get_text();
  s.files.outflag = r.get<int>();
  s.stepsize = r.get<double>();
  s.interactive = r.get<int>();
  s.seed = r.get<int>();
  s.seedflag = r.get<int>();
  s.threads = r.get<int>();
  s.summary = r.get<int>();
  s.files.setsfile = r.get_text();
  s.ambiguous = r.get<int>();
  s.trait = r.get<int>();
  s.traitflag = r.get<int>();
  const int kind = r.get<int>();
  if (kind < static_cast<int>(RootKind::flat) || kind > static_cast<int>(RootKind::given)) return false;
  s.shape.root.kind = static_cast<RootKind>(kind);
  for (double& p : s.shape.root.given) p = r.get<double>();
  at = r.at;
  return r.ok;
}

}  // namespace varnic
