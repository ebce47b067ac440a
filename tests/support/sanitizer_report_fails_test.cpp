// Registered before main(): a program that a test started and that ended
// with a sanitizer report on its standard error fails the running test.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"

namespace {

void failRunningTest(const std::string& program, const std::string& standardError) {
  ADD_FAILURE() << "sanitizer report from " << program << ":\n" << standardError;
}

const bool registered = (testsupport::setSanitizerReportHandler(failRunningTest), true);

}  // namespace
