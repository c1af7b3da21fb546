// The nearest fault-point name, for a description that names an unknown one.
#include "faults/fault_names.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zul::platform {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view nearestFaultPointName(std::string_view name) {
  // Levenshtein distance over the lower-case letters, one row at a time (names are short), so a
  // name that differs only in case is nearest to the name it miscapitalises.
  std::string_view best;
  size_t bestDistance = SIZE_MAX;
  std::vector<size_t> row;
  for (std::string_view known : kFaultPointNames) {
    row.resize(known.size() + 1);
    for (size_t j = 0; j <= known.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= name.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= known.size(); ++j) {
        const size_t above = row[j];
        row[j] = std::min(
            {above + 1, row[j - 1] + 1, diagonal + (lower(name[i - 1]) != lower(known[j - 1]))});
        diagonal = above;
      }
    }
    if (row.back() < bestDistance) {
      bestDistance = row.back();
      best = known;
    }
  }
  return best;
}

}  // namespace zul::platform
