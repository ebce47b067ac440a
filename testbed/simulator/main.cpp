// tarrim-simulator: a stand-in for the Bluetooth daemon on a private bus,
// so that the pairing agent can be run and tested end to end.
#include <cstdio>

#include "command_line.h"
#include "simulator.h"

int main(int argc, char** argv) {
  // Every trace line reaches a pipe or a log file as soon as it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  simulator::Configuration configuration;
  switch (simulator::parseCommandLine(argc, argv, configuration)) {
    case simulator::ParseOutcome::Help:
      simulator::printUsage(stdout);
      return 0;
    case simulator::ParseOutcome::UsageError:
      return 2;
    case simulator::ParseOutcome::Run:
      break;
  }
  return simulator::runSimulator(configuration);
}
