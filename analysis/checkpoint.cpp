#include "analysis/checkpoint.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "analysis/build_identity.h"
#include "analysis/node_jobs.h"
#include "model/fossil.h"
#include "records/bytes.h"

namespace varnic {

namespace {

// Checkpoints of the first layout, before the build's identity was kept,
// are another build's.
const std::string MAGIC = "varnic testall checkpoint 2\n";
const std::string FIRST_MAGIC = "varnic testall checkpoint 1\n";

// How often at most the appended records are forced to the disk: a kill
// loses nothing written, a power cut at most these seconds of work.
constexpr auto SYNC_EVERY = std::chrono::seconds(5);

enum : char { IDENTITY = 'I', TRAIT = 'T', JOB = 'J' };

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// The data as the analyses see them: names, branch lengths, links and the
// trait table. Fixed nodes are not part of it: testall clears them.
std::string data_bytes(const Tree& tree, const TraitTable& traits) {
  ByteWriter w;
  const auto index = [&](const Node* n) { return n ? tree.index(n) : -1; };
  w.put(tree.size());
  for (const Node& n : tree.nodes) {
    w.put_text(n.name);
    w.put(n.length);
    w.put(index(n.child1));
    w.put(index(n.child2));
    w.put(index(n.parent));
  }
  w.put(index(tree.root));
  w.put(static_cast<std::uint64_t>(traits.size()));
  for (const std::vector<int>& row : traits) w.put_all(row);
  return w.bytes;
}

// The settings without what does not change a number or a word that testall
// writes: the file names, the threads, the seed (the generator's state says
// what matters of it) and whether a session follows.
std::string settings_bytes(Settings settings) {
  settings.files = RunFiles{};
  settings.threads = 0;
  settings.seed = 0;
  settings.seedflag = false;
  settings.interactive = Interactive::analysis_only;
  return write_settings(settings);
}

std::string framed(const std::string& payload) {
  ByteWriter w;
  w.put(static_cast<std::uint64_t>(payload.size()));
  w.put(fnv1a(payload));
  return w.bytes + payload;
}

std::string identity_payload(const CheckpointIdentity& id) {
  ByteWriter w;
  w.put(IDENTITY);
  w.put_text(id.build);
  w.put_text(id.settings);
  w.put_text(id.data);
  w.put_text(id.restrictions);
  w.put(id.random);
  w.put(id.results_start);
  w.put(id.testall_start);
  return w.bytes;
}

bool read_identity(ByteReader& r, CheckpointIdentity& id) {
  id.build = r.get_text();
  id.settings = r.get_text();
  id.data = r.get_text();
  id.restrictions = r.get_text();
  id.random = r.get<RandomState>();
  id.results_start = r.get<std::int64_t>();
  id.testall_start = r.get<std::int64_t>();
  return r.ok && r.at == r.bytes.size();
}

bool read_trait(ByteReader& r, TraitRecord& t) {
  t.trait = r.get<int>();
  r.get_all(t.estimates);
  t.random = r.get<RandomState>();
  t.out = r.get_text();
  t.results = r.get_text();
  return r.ok && r.at == r.bytes.size();
}

bool read_job(ByteReader& r, JobRecord& j) {
  j.trait = r.get<int>();
  j.job = r.get<int>();
  j.node = r.get<int>();
  j.state = r.get<int>();
  j.global = r.get<double>();
  j.local = r.get<double>();
  j.out = r.get_text();
  j.results = r.get_text();
  return r.ok && r.at == r.bytes.size();
}

// The next whole record's payload from `at`; false at the end or at a record
// cut short or damaged.
bool next_record(const std::string& bytes, std::size_t& at, std::string& payload) {
  ByteReader r{bytes, at};
  const auto size = r.get<std::uint64_t>();
  const auto sum = r.get<std::uint64_t>();
  if (!r.ok || !r.has(size)) return false;
  payload = bytes.substr(r.at, size);
  if (fnv1a(payload) != sum) return false;
  at = r.at + size;
  return true;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool append(CheckpointFile& file, const std::string& payload) {
  if (file.fd < 0 || file.failed) return false;
  if (!write_all(file.fd, framed(payload))) {
    file.failed = true;
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - file.synced >= SYNC_EVERY) {
    fdatasync(file.fd);
    file.synced = now;
  }
  return true;
}

}  // namespace

std::string checkpoint_path(const std::string& probability_file) { return probability_file + ".checkpoint"; }

CheckpointIdentity checkpoint_identity(const Settings& settings, const Tree& tree, const TraitTable& traits,
                                       const ParamTable& table, const RandomState& random) {
  CheckpointIdentity id;
  id.build = build_identity();
  id.settings = settings_bytes(settings);
  id.data = data_bytes(tree, traits);
  ByteWriter w;
  write_param_table(w, table);
  id.restrictions = w.bytes;
  id.random = random;
  return id;
}

namespace {

// The content of the regular file at path, up to limit bytes; an absent
// file is an empty one. False when it cannot be read or is no regular file
// (a FIFO is opened without waiting for a writer, and not read).
bool read_regular_file(const std::string& path, std::string& bytes, bool& absent,
                       std::size_t limit = std::string::npos) {
  bytes.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  absent = fd < 0 && errno == ENOENT;
  if (fd < 0) return absent;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char buffer[65536];
  for (ssize_t n; ok && bytes.size() < limit && (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok;
}

}  // namespace

bool holds_checkpoint(const std::string& path) {
  std::string bytes;
  bool absent = false;
  const std::string common = "varnic testall checkpoint ";
  return read_regular_file(path, bytes, absent, common.size()) && bytes.compare(0, common.size(), common) == 0;
}

CheckpointLoad read_checkpoint(const std::string& path, Checkpoint& checkpoint) {
  std::string bytes;
  bool absent = false;
  if (!read_regular_file(path, bytes, absent)) return CheckpointLoad::damaged;
  // Empty: a run ended before its first write, or a refused one's.
  if (absent || bytes.empty()) return CheckpointLoad::absent;
  checkpoint = Checkpoint{};
  if (bytes.compare(0, FIRST_MAGIC.size(), FIRST_MAGIC) == 0) {
    checkpoint.identity.build = "an earlier build";
    return CheckpointLoad::loaded;
  }
  if (bytes.compare(0, MAGIC.size(), MAGIC) != 0) return CheckpointLoad::damaged;
  std::size_t at = MAGIC.size();
  std::string payload;
  if (!next_record(bytes, at, payload) || payload.empty() || payload[0] != IDENTITY) return CheckpointLoad::damaged;
  ByteReader identity{payload, 1};
  if (!read_identity(identity, checkpoint.identity)) return CheckpointLoad::damaged;
  for (;;) {
    const std::size_t start = at;
    if (!next_record(bytes, at, payload) || payload.empty()) break;
    ByteReader r{payload, 1};
    bool ok = false;
    if (payload[0] == TRAIT) {
      checkpoint.traits.emplace_back();
      ok = read_trait(r, checkpoint.traits.back());
      if (!ok) checkpoint.traits.pop_back();
    } else if (payload[0] == JOB) {
      checkpoint.jobs.emplace_back();
      ok = read_job(r, checkpoint.jobs.back());
      if (!ok) checkpoint.jobs.pop_back();
    }
    if (!ok) {
      at = start;
      break;
    }
  }
  checkpoint.whole_size = static_cast<std::int64_t>(at);
  checkpoint.cut = at < bytes.size();
  return CheckpointLoad::loaded;
}

CheckpointMismatch checkpoint_mismatch(const Checkpoint& saved, const CheckpointIdentity& now, const Tree& tree,
                                       const TraitTable& traits, const ModelShape& shape) {
  const CheckpointIdentity& id = saved.identity;
  if (id.build != now.build) return CheckpointMismatch::build;
  if (id.settings != now.settings) return CheckpointMismatch::settings;
  if (id.data != now.data) return CheckpointMismatch::data;
  if (id.restrictions != now.restrictions) return CheckpointMismatch::restrictions;

  // The records must be those a run on this tree commits: trait 0, its jobs
  // in order, trait 1, ...; a trait's jobs all done before the next trait.
  if (saved.traits.size() > static_cast<std::size_t>(trait_count(traits))) return CheckpointMismatch::damaged;
  // Each trait's jobs (ambiguous tips make them differ), on a copy of the
  // tree with the trait in use.
  Tree copy;
  copy_tree(tree, copy);
  NoFossils(copy);
  std::size_t next_job = 0, done_before = 0;
  for (std::size_t t = 0; t < saved.traits.size(); t++) {
    SelectTrait(copy, static_cast<int>(t), traits);
    if (saved.traits[t].trait != static_cast<int>(t)) return CheckpointMismatch::damaged;
    if (saved.traits[t].estimates.size() != static_cast<std::size_t>(shape.num_params))
      return CheckpointMismatch::damaged;
    // A trait whose model has no point has no jobs (estimates_have_point).
    const std::vector<NodeJob> jobs = estimates_have_point(copy, shape, saved.traits[t].estimates)
                                          ? node_jobs(copy, shape.num_states)
                                          : std::vector<NodeJob>();
    for (std::size_t k = 0; k < jobs.size() && next_job < saved.jobs.size(); k++, next_job++) {
      const JobRecord& j = saved.jobs[next_job];
      if (j.trait != static_cast<int>(t) || j.job != static_cast<int>(k) || j.node != jobs[k].node ||
          j.state != jobs[k].state)
        return CheckpointMismatch::damaged;
    }
    const bool trait_done = next_job == done_before + jobs.size();
    if (!trait_done && t + 1 < saved.traits.size()) return CheckpointMismatch::damaged;
    done_before = next_job;
  }
  if (next_job != saved.jobs.size()) return CheckpointMismatch::damaged;

  // Equal as bytes: the padding of the record is zero on both sides.
  const auto same_random = [](const RandomState& a, const RandomState& b) {
    ByteWriter wa, wb;
    wa.put(a);
    wb.put(b);
    return wa.bytes == wb.bytes;
  };
  if (!same_random(id.random, now.random)) return CheckpointMismatch::random_numbers;
  return CheckpointMismatch::none;
}

namespace {

// Bytes [from, from + size) of the file open at fd; false when there are
// fewer.
bool read_range(int fd, std::int64_t from, std::int64_t size, std::string& bytes) {
  bytes.assign(static_cast<std::size_t>(size), '\0');
  std::int64_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, &bytes[static_cast<std::size_t>(done)], static_cast<std::size_t>(size - done),
                            static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// What the interrupted run wrote to the results file during testall, had it
// shown every record it kept.
std::string kept_results(const Checkpoint& checkpoint) {
  std::string text;
  std::size_t j = 0;
  for (const TraitRecord& t : checkpoint.traits) {
    text += t.results;
    for (; j < checkpoint.jobs.size() && checkpoint.jobs[j].trait == t.trait; j++) text += checkpoint.jobs[j].results;
  }
  return text;
}

}  // namespace

ResultsRewind rewind_results(std::FILE* results, const std::string& path, std::int64_t results_start,
                             const Checkpoint& checkpoint) {
  const CheckpointIdentity& id = checkpoint.identity;
  // The interrupted run: [run, testall) before testall, [testall, now_start)
  // during it; this run: [now_start, end), which should repeat the first.
  const std::int64_t run = id.results_start, testall = id.testall_start, now_start = results_start;
  if (run >= 0 && testall >= run && now_start >= 0 && now_start < testall) return ResultsRewind::not_held;
  struct stat open_file {}, named {};
  if (run < 0 || testall < run || now_start < testall || std::fflush(results) != 0 ||
      fstat(fileno(results), &open_file) != 0 || stat(path.c_str(), &named) != 0 ||
      open_file.st_dev != named.st_dev || open_file.st_ino != named.st_ino)
    return ResultsRewind::other_output;
  const std::int64_t before = testall - run;
  if (static_cast<std::int64_t>(open_file.st_size) - now_start != before) return ResultsRewind::other_output;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ResultsRewind::other_output;
  std::string first, again, during;
  const bool same = read_range(fd, run, before, first) && read_range(fd, now_start, before, again) &&
                    first == again && read_range(fd, testall, now_start - testall, during);
  close(fd);
  if (!same || kept_results(checkpoint).compare(0, during.size(), during) != 0) return ResultsRewind::other_output;
  return ftruncate(fileno(results), static_cast<off_t>(testall)) == 0 ? ResultsRewind::rewound
                                                                       : ResultsRewind::other_output;
}

CheckpointOpen lock_checkpoint(const std::string& path, CheckpointFile& file) {
  file = CheckpointFile{};
  // A run that finishes removes the file it locked: the lock taken on a
  // file that no longer has the name is taken again on the new one.
  for (int attempt = 0; attempt < 10; attempt++) {
    struct stat named {};
    const bool existed = stat(path.c_str(), &named) == 0;
    if (existed && S_ISDIR(named.st_mode)) return CheckpointOpen::directory;
    if (existed && !S_ISREG(named.st_mode)) return CheckpointOpen::not_regular;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
      file.error = errno;
      return errno == EISDIR ? CheckpointOpen::directory : CheckpointOpen::cannot_open;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(fd);
      return CheckpointOpen::not_regular;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.fd = fd;
    file.created = !existed;
    file.synced = std::chrono::steady_clock::now();
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        close(fd);
        file.fd = -1;
        return CheckpointOpen::busy;
      }
      file.error = errno;
      return CheckpointOpen::unlocked;
    }
    if (stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      return CheckpointOpen::locked;
    close(fd);
    file.fd = -1;
  }
  return CheckpointOpen::busy;
}

void release_checkpoint(const std::string& path, CheckpointFile& file) {
  struct stat info {};
  if (file.fd >= 0 && file.created && fstat(file.fd, &info) == 0 && info.st_size == 0) unlink(path.c_str());
  close_checkpoint(file);
}

void remove_checkpoint(const std::string& path, CheckpointFile& file) {
  // Removed while the lock is held, so that no other run takes the lock of
  // a file that is going.
  std::remove(path.c_str());
  close_checkpoint(file);
}

namespace {

// The locked file at path, opened and locked when it is not yet.
bool have_checkpoint(const std::string& path, CheckpointFile& file) {
  if (file.fd < 0) {
    const CheckpointOpen opened = lock_checkpoint(path, file);
    if (opened != CheckpointOpen::locked && opened != CheckpointOpen::unlocked) close_checkpoint(file);
  }
  if (file.fd < 0) file.failed = true;
  return file.fd >= 0;
}

}  // namespace

bool start_checkpoint(const std::string& path, const CheckpointIdentity& identity, CheckpointFile& file) {
  // One write on the empty file: a run killed as it starts leaves a whole
  // identity or an empty file, which holds no work (read as absent). A write
  // that fails leaves it empty as well.
  file.synced = std::chrono::steady_clock::now();
  if (!have_checkpoint(path, file)) return false;
  const bool written = ftruncate(file.fd, 0) == 0 && lseek(file.fd, 0, SEEK_SET) == 0 &&
                       write_all(file.fd, MAGIC + framed(identity_payload(identity)));
  if (written) return true;
  // Where it cannot be emptied, the cut identity is read as damaged: never
  // trusted.
  const int emptied = ftruncate(file.fd, 0);
  static_cast<void>(emptied);
  file.failed = true;
  return false;
}

bool continue_checkpoint(const std::string& path, std::int64_t whole_size, CheckpointFile& file) {
  file.synced = std::chrono::steady_clock::now();
  if (!have_checkpoint(path, file)) return false;
  if (ftruncate(file.fd, static_cast<off_t>(whole_size)) != 0 ||
      lseek(file.fd, static_cast<off_t>(whole_size), SEEK_SET) < 0) {
    file.failed = true;
    return false;
  }
  return true;
}

bool append_trait(CheckpointFile& file, const TraitRecord& t) {
  ByteWriter w;
  w.put(TRAIT);
  w.put(t.trait);
  w.put_all(t.estimates);
  w.put(t.random);
  w.put_text(t.out);
  w.put_text(t.results);
  return append(file, w.bytes);
}

bool append_job(CheckpointFile& file, const JobRecord& j) {
  ByteWriter w;
  w.put(JOB);
  w.put(j.trait);
  w.put(j.job);
  w.put(j.node);
  w.put(j.state);
  w.put(j.global);
  w.put(j.local);
  w.put_text(j.out);
  w.put_text(j.results);
  return append(file, w.bytes);
}

void close_checkpoint(CheckpointFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
}

}  // namespace varnic
