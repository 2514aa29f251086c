#pragma once
// Test support: PNG-predictor cases filtered by an independent encoder
// (tests/data/predictor/make_fixtures.py). Only the unit tests include this header.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tessolde::testing {

struct PredictorCase {
  std::string name;
  int64_t columns = 0, colors = 0, bits = 0;
  std::string flate, raw;
};

inline std::vector<PredictorCase> LoadPredictorCases() {
  std::ifstream in(SourcePath("tests/data/predictor/cases.txt"));
  std::vector<PredictorCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    PredictorCase c;
    std::string flate, raw;
    if (fields >> c.name >> c.columns >> c.colors >> c.bits >> flate >> raw) {
      c.flate = FromHex(flate);
      c.raw = FromHex(raw);
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

}  // namespace tessolde::testing
