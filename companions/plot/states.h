// The side files of varnic-prepare that the figure reads: the states file
// (the label of every state of every trait column) and the names file (the
// tree names of renamed tips).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "companions/common/datafile.h"

namespace companion {

struct TraitStates {
  int column = 0;
  std::string name;
  std::vector<std::string> labels;  // index = state; empty where the file has no line
};

// The states file: a header (column, trait, state, label), then one line
// per state, columns in order.
bool ReadStates(const std::string& text, std::vector<TraitStates>& traits, std::string& error);

// The trait name and state labels of one trait column of a states file.
bool ReadStatesFile(const std::string& text, int trait, std::string& trait_name, std::vector<std::string>& labels,
                    std::string& error);

// False, with a message naming the mismatch, when the states file was not
// written for this data file: a trait column the data file lacks, trait
// names other than those the data file's comment gives, a state of a tip
// without a label or a label that no tip has.
bool CheckStates(const DataFile& data, const std::string& data_text, const std::vector<TraitStates>& traits,
                 std::string& error);

// The renamed tips from the names file that varnic-prepare writes
// (tree name, data-file name), as data-file name -> tree name.
bool ReadNamesFile(const std::string& text, std::unordered_map<std::string, std::string>& shown,
                   std::string& error);

}  // namespace companion
