#include "driver/control.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/fatal.h"
#include "records/settings.h"
#include "records/lineio.h"
#include "records/params.h"
#include "records/parse.h"
#include "records/root_prior.h"
#include "session/root.h"

namespace varnic {

const char* const commands[] = {"datafile", "outfile", "scaling", "restrict",
                                "step",     "converge", "rate",    "number",
                                "partial",  "interactive", "caution", "starts",
                                "seed",     "threads",  "summary", "ambiguous",
                                "sets",     "trait",    "root",    nullptr};

namespace {

enum Keyword {
  DATAFILE, OUTFILE, SCALING, RESTRICT, STEP, CONVERGE, RATE, NUMBER, PARTIAL, INTERACTIVE, CAUTION,
  STARTS, SEED, THREADS, SUMMARY, AMBIGUOUS, SETS, TRAIT, ROOT
};

// Truncation toward zero; beyond the int range gives the largest int.
int truncate_to_int(double v) {
  if (!(v < static_cast<double>(INT_MAX))) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// Sets a file name from the line's word; returns the flag.
int take_file_name(std::string& target, const std::string& word) {
  target = word;
  int usable = TruncFileName(target);
  // A name too long for its slot is refused whole, never cut into another name.
  if (word.size() > WORD_MAX) {
    target.clear();
    usable = 0;
  }
  return usable;
}

void argument_error(int line, const std::string& path) {
  std::printf("Error in argument - line %d in '%s'\n", line, path.c_str());
}

// "root": a prior the line does not give would fit another model than
// the one asked for, so a wrong line ends the run.
bool apply_root(Settings& settings, const std::string& line, int line_number, const std::string& path) {
  const RootPriorRead read = read_root_prior(root_words(line), settings.shape.num_states);
  if (read.problem != RootPriorRead::none) {
    std::printf("Error in argument - line %d in '%s': %s\n", line_number, path.c_str(),
                root_prior_problem(read, settings.shape.num_states).c_str());
    return false;
  }
  const std::string note = root_prior_note(read);
  if (!note.empty()) std::printf("Note - line %d in '%s': %s\n", line_number, path.c_str(), note.c_str());
  settings.shape.root = read.prior;
  return true;
}

// Returns false for a line that leaves the run nothing it could go on with.
bool apply_keyword(Settings& settings, ParamTable& table, int keyword, int param1, int param2, double value, const std::string& word,
                   int line, const std::string& path) {
  RunFiles& files = settings.files;
  SearchSettings& search = settings.search;
  switch (keyword) {
    case DATAFILE:
    case OUTFILE: {
      int& flag = keyword == DATAFILE ? files.inflag : files.outflag;
      flag = take_file_name(keyword == DATAFILE ? files.infile : files.outfile, word);
      if (!flag) std::printf("Error in filename - line %d in '%s'\n", line, path.c_str());
      break;
    }
    case SETS: {
      // One sets file holds the sets of every column: a second one would
      // silently drop the first one's sets.
      const std::string first = files.setsfile;
      files.setsfile = word;
      if (!take_file_name(files.setsfile, word)) {
        files.setsfile = first;
        std::printf("Error in filename - line %d in '%s'\n", line, path.c_str());
      } else if (!first.empty() && files.setsfile != first) {
        std::printf("Error - line %d in '%s' names a second sets file ('%s' after '%s'); one sets file holds"
                    " the sets of every trait column\n",
                    line, path.c_str(), files.setsfile.c_str(), first.c_str());
        files.setsfile = first;
        return false;
      }
      break;
    }
    case TRAIT:
      // Whether the column exists is known once the data are read. Any
      // other value would analyse a column the user did not ask for, so it
      // ends the run as a column the data file does not have does.
      if (value < 0 || !(value < 2147483648.0) || value != static_cast<double>(truncate_to_int(value))) {
        std::printf("Error in argument - line %d in '%s': 'trait' takes a trait column, a whole number from 0\n",
                    line, path.c_str());
        return false;
      }
      settings.trait = truncate_to_int(value);
      settings.traitflag = 1;
      break;
    case SCALING:
    case PARTIAL:
    case SUMMARY:
    case AMBIGUOUS:
    case INTERACTIVE: {
      const int v = truncate_to_int(value);
      const int highest = keyword == INTERACTIVE ? 2 : 1;
      if (v < 0 || v > highest) {
        argument_error(line, path);
        break;
      }
      if (keyword == AMBIGUOUS)
        settings.ambiguous = v == 1;
      else if (keyword == INTERACTIVE)
        settings.interactive = static_cast<Interactive>(v);
      else
        (keyword == SCALING ? settings.shape.scaling : keyword == PARTIAL ? search.partial : settings.summary) = v;
      break;
    }
    case STEP:
    case CONVERGE:
    case RATE:
      if (value < 0) {
        argument_error(line, path);
        break;
      }
      (keyword == STEP ? settings.stepsize : keyword == CONVERGE ? search.converge : search.rate) = value;
      break;
    case NUMBER:
    case CAUTION:
      if (value < 0) {
        argument_error(line, path);
        break;
      }
      if (keyword == NUMBER) {
        search.number = truncate_to_int(value);
      } else {
        search.caution = truncate_to_int(value);
        if (search.caution > 4) std::printf("Warning - line %d sets 'caution' to a value > 4\n", line);
      }
      break;
    case STARTS:
    case SEED:
    case THREADS: {
      // A missing value is -1 and refused like a negative one; a search
      // needs at least one starting point. A value beyond the int range is
      // refused too rather than taken as the largest int, which would run
      // another seed than the one written, or start that many threads.
      const int v = value < 0 || !(value < 2147483648.0) ? -1 : truncate_to_int(value);
      if (v < (keyword == SEED ? 0 : 1)) {
        argument_error(line, path);
        break;
      }
      if (keyword == STARTS) {
        // "starts N adaptive": N at least, more until the best value repeats.
        if (!word.empty() && word != "adaptive") {
          std::printf("Error in argument - line %d in '%s': 'starts' takes a number of starts, then"
                      " 'adaptive' or nothing\n",
                      line, path.c_str());
          break;
        }
        search.starts = v;
        search.adaptive = word == "adaptive";
      } else if (keyword == THREADS) {
        settings.threads = v;
      } else {
        settings.seed = v;
        settings.seedflag = true;
      }
      break;
    }
    case RESTRICT:
      if (param1 < 0 || Restrict(table, param1, param2, value) == RESTRICT_NEGATIVE)
        std::printf("Error in argument to 'restrict' - line %d in '%s'\n", line, path.c_str());
      break;
    default:
      std::printf("Error CC%d at line %d in '%s' - Please report this error\n", keyword, line,
                  path.c_str());
  }
  return true;
}

}  // namespace

bool ReadControl(const std::string& path, Settings& settings, ParamTable& table) {
  bool usable = true;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) File_abt(path, 0);
  std::string line, word;
  int line_number = 0;
  while (read_piece(file, line, CONTROL_PIECE)) {
    line_number++;
    int keyword, param1, param2;
    double value;
    switch (Parse(line, commands, settings.shape, keyword, param1, param2, value, word)) {
      case 1:
        std::printf("Warning - Cannot understand line %d in '%s' - ignored\n", line_number,
                    path.c_str());
        break;
      case 2:
        // A start value names one parameter and gives one number.
        if (param2 >= 0 || !word.empty() || value < 0) {
          argument_error(line_number, path);
          break;
        }
        table.startvec[param1] = value;
        table.startflag[param1] = 1;
        break;
      case 3:
        if (keyword == ROOT) {
          if (!apply_root(settings, line, line_number, path)) usable = false;
          break;
        }
        if (!apply_keyword(settings, table, keyword, param1, param2, value, word, line_number, path)) usable = false;
        break;
      default:
        break;
    }
  }
  std::fclose(file);
  return usable;
}

}  // namespace varnic
