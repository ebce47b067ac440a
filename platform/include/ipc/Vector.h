/*
 * Vector is an alias of std::vector, so it behaves as that container.
 */
#pragma once

#include <vector>

namespace ipc {

template <typename T>
using Vector = std::vector<T>;

}  // namespace ipc
