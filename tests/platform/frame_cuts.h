// Every way of cutting a byte stream: for a stream of `size` bytes, each
// two-piece cut (the first piece 1 to size-1 bytes long) and the cut into
// single bytes. A frame reader must give the same frames for each.
#pragma once

#include <cstddef>
#include <vector>

namespace platformtest {

inline std::vector<std::vector<size_t>> everyCut(size_t size) {
  std::vector<std::vector<size_t>> cuts;
  for (size_t first = 1; first < size; ++first) cuts.push_back({first, size - first});
  cuts.emplace_back(size, 1);
  return cuts;
}

}  // namespace platformtest
