// A parameter table with every parameter of an n-state model free, for
// tests that need the shape and the table.
#pragma once

#include "records/params.h"
#include "records/settings.h"

inline varnic::ParamTable fresh_table(const varnic::ModelShape& shape) {
  varnic::ParamTable table;
  varnic::init_param_table(table, shape);
  return table;
}
