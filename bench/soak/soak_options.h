// The soak's command line.
#pragma once

#include <chrono>
#include <string>

namespace soak {

struct SoakOptions {
  std::chrono::seconds duration{600};
  int clients = 8;  // library clients, one thread each (the tool client comes on top)
  int hosts = 3;    // hosts that come and go, at a time
  bool help = false;
};

constexpr const char* kSoakUsage =
    "usage: soak [--duration SECONDS] [--clients N] [--hosts N] [--help]\n"
    "  --duration  how long the load runs, 30 to 86400 s (default 600)\n"
    "  --clients   library clients, 1 to 64 (default 8)\n"
    "  --hosts     hosts that come and go at a time, 1 to 16 (default 3)";

// False, with the reason in *error, for a command line it cannot take.
bool parseSoakOptions(int argc, char** argv, SoakOptions* options, std::string* error);

}  // namespace soak
