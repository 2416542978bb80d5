// A fresh n-state model (the process-wide settings back to their start) and
// a parameter table with every parameter free, for tests that need both.
#pragma once

#include "records/params.h"
#include "records/settings.h"

inline varnic::ParamTable fresh_model(int n) {
  varnic::reset_settings();
  varnic::num_states = n;
  varnic::num_params = n * n - n + 1;
  varnic::build_pnames();
  varnic::ParamTable table;
  varnic::init_param_table(table);
  return table;
}
