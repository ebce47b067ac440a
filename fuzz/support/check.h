// The fuzz targets' own findings: a contract that does not hold ends the
// run like a crash, so libFuzzer keeps the input that showed it.
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <string>

namespace fuzzsupport {

// The message goes where sanitizer reports go, which stays open when
// libFuzzer closes the code's own standard error (-close_fd_mask).
inline void check(bool holds, const char* what) {
  if (holds) return;
  __sanitizer_report_error_summary((std::string("fuzz check failed: ") + what).c_str());
  std::abort();
}

}  // namespace fuzzsupport
