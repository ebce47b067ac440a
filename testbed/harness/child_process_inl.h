/*
 * Polls `condition` every 5 ms until it holds or the scaled timeout passes; it is tested at least
 * once, even with a zero timeout.
 */
#pragma once

#include <thread>

namespace testsupport {

template <typename Condition>
bool eventually(Condition condition, milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

}  // namespace testsupport
