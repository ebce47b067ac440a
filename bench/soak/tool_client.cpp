#include <cstdio>
#include <random>
#include <string>

#include "child_process.h"
#include "clients.h"

namespace soak {

namespace {

// What `service call calc 1 i32 LEFT i32 RIGHT` prints, up to the hex dump's
// printable column: the sum as four little-endian bytes.
std::string sumDump(uint32_t sum) {
  char text[64];
  std::snprintf(text, sizeof text, "Result: Parcel(4 bytes)\n  00000000  %02x %02x %02x %02x ",
                sum & 0xff, (sum >> 8) & 0xff, (sum >> 16) & 0xff, sum >> 24);
  return text;
}

struct ToolRun {
  std::vector<std::string> words;
  std::string expected;  // the output, or its beginning (`whole` false)
  bool whole;
  std::string wrongIfStarts;  // output that is wrong whenever it appears
};

ToolRun pickRun(std::mt19937& random) {
  switch (random() % 3) {
    case 0:
      return {{"check", "echo"}, "Service echo: found\n", true, ""};
    case 1: {
      const auto left = static_cast<int32_t>(random() % 2000000) - 1000000;
      const auto right = static_cast<int32_t>(random() % 2000000) - 1000000;
      return {{"call", "calc", "1", "i32", std::to_string(left), "i32", std::to_string(right)},
              sumDump(static_cast<uint32_t>(left + right)),
              false,
              "Result: "};
    }
    default:
      return {{"list"}, "Found ", false, ""};
  }
}

// Whether `out` is the output `run` expects; a listing must also hold the
// long-lived host's three names.
bool expectedOutput(const ToolRun& run, const std::string& out) {
  if (run.whole ? out != run.expected : out.rfind(run.expected, 0) != 0) return false;
  if (run.words.front() != "list") return true;
  for (const char* line :
       {"\tcalc: [demo.ICalculator]\n", "\techo: [demo.IEcho]\n", "\tmute: []\n"}) {
    if (out.find(line) == std::string::npos) return false;
  }
  return true;
}

void runOnce(const Timeline& timeline, Tally& tally, std::mt19937& random) {
  const ToolRun run = pickRun(random);
  std::vector<std::string> argv{testsupport::binaryPath("service")};
  argv.insert(argv.end(), run.words.begin(), run.words.end());
  Interval interval{Clock::now(), {}};
  const testsupport::RunResult result = testsupport::runToEnd(argv);
  interval.end = Clock::now();
  const bool right =
      result.exited && result.code == 0 && result.err.empty() && expectedOutput(run, result.out);
  Outcome outcome = Outcome::kRight;
  if (!right) {
    const bool wrongAnyway =
        !run.wrongIfStarts.empty() && result.out.rfind(run.wrongIfStarts, 0) == 0;
    // An answer without a name its host has yet to register again (a
    // listing that lacks it, or status 10 "does not exist") is expected
    // during a restart; a run that fails otherwise (status 20: no manager)
    // never is, since the socket is held across restarts.
    const bool answered = result.exited && result.code == 0;
    const bool nameMissing = result.exited && result.code == 10 &&
                             result.err.find(" does not exist") != std::string::npos;
    outcome = wrongAnyway ? Outcome::kWrong
              : (answered || nameMissing) && timeline.duringRestart(interval)
                  ? Outcome::kDuringRestart
              : answered ? Outcome::kWrong
                         : Outcome::kUnexpected;
  }
  std::string command = "service";
  for (const auto& word : run.words) command += " " + word;
  const std::string status = result.exited     ? "status " + std::to_string(result.code)
                             : result.signaled ? "signal " + std::to_string(result.code)
                                               : "no end within 10 s";
  tally.record(Operation::kTool, outcome, interval.end - interval.start,
               outcome == Outcome::kRight ? ""
                                          : command + ": " + status + ", output \"" + result.out +
                                                "\", errors \"" + result.err + "\"");
}

}  // namespace

void runToolClient(const Timeline& timeline, Tally& tally, const std::atomic<bool>& stop,
                   unsigned seed) {
  std::mt19937 random(seed);
  while (!stop) runOnce(timeline, tally, random);
}

}  // namespace soak
