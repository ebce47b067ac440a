// sample-services: a service host for the demo and the tests.
//
//   sample-services [--extra N] [--name NAME]...
//
// Registers "echo", "calc", "mute" and, with --extra, "extra-0" to
// "extra-(N-1)" with the service manager of SERVICE_MANAGER_SOCKET; with
// one or more --name, each NAME instead of the three samples, every one an
// echo service (names that need quoting in a shell, for the completion
// tests; several hosts side by side). It writes
// "sample-services: ready" on standard error once every name is
// registered, however late the manager came, and serves until SIGTERM or
// SIGINT (exit status 0). A name the manager refuses ends the run with
// status 1; a bad command line with 2.
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SampleServices.h"
#include "TerminationSignals.h"
#include "ipc/ServiceHost.h"
#include "ipc/TextOutput.h"

namespace {

constexpr long kMaxExtras = 100000;

// Strict: decimal digits only, within [0, kMaxExtras].
bool parseCount(const char* text, long* count) {
  if (*text == '\0' || std::strlen(text) > 6) return false;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  *count = std::strtol(text, nullptr, 10);
  return *count <= kMaxExtras;
}

// OK, or NO_SERVICE_MANAGER (the host registers once the manager appears);
// any refusal ends the program.
bool add(ipc::ServiceHost& host, const std::string& name, const ipc::sp<ipc::LocalBinder>& service,
         bool* waiting) {
  ipc::status_t status = host.addService(ipc::String16(name.c_str()), service);
  if (status == ipc::NO_SERVICE_MANAGER) *waiting = true;
  if (status == ipc::OK || status == ipc::NO_SERVICE_MANAGER) return true;
  ipc::aerr << "sample-services: cannot register " << name.c_str() << ": "
            << ipc::describeStatus(status).c_str() << ipc::endl;
  return false;
}

// Every client connection takes a descriptor; the host's per-user limits
// share them out, this gives them the room.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);  // on failure the old limit simply stays
  }
}

struct Options {
  long extras = 0;
  std::vector<std::string> names;
};

// Each option takes its operand from the next word; --extra at most once.
bool parseOptions(int argc, char** argv, Options* options) {
  bool extrasGiven = false;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 == argc) return false;
    if (std::strcmp(argv[i], "--extra") == 0 && !extrasGiven) {
      extrasGiven = true;
      if (!parseCount(argv[i + 1], &options->extras)) return false;
    } else if (std::strcmp(argv[i], "--name") == 0) {
      options->names.emplace_back(argv[i + 1]);
    } else {
      return false;
    }
  }
  return true;
}

bool addSamples(ipc::ServiceHost& host, const std::vector<std::string>& names, bool* waiting) {
  if (!names.empty()) {
    const ipc::sp<ipc::LocalBinder> echo = ipc::make<sampleservices::EchoService>();
    for (const std::string& name : names) {
      if (!add(host, name, echo, waiting)) return false;
    }
    return true;
  }
  return add(host, "echo", ipc::make<sampleservices::EchoService>(), waiting) &&
         add(host, "calc", ipc::make<sampleservices::CalculatorService>(), waiting) &&
         add(host, "mute", ipc::make<sampleservices::SilentService>(""), waiting);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, &options)) {
    ipc::aerr << "usage: sample-services [--extra N] [--name NAME]..." << ipc::endl;
    return 2;
  }
  const long extras = options.extras;

  raiseDescriptorLimit();
  ipc::ServiceHost host;
  const sampleservices::StopOnTerminationSignals stopOnSignals(host);

  bool waiting = false;
  bool ok = addSamples(host, options.names, &waiting);
  ipc::sp<ipc::LocalBinder> extra = ipc::make<sampleservices::SilentService>("demo.IExtra");
  for (long i = 0; ok && i < extras; ++i) {
    ok = add(host, "extra-" + std::to_string(i), extra, &waiting);
  }
  if (!ok) return 1;
  if (waiting) ipc::aerr << "sample-services: waiting for the service manager" << ipc::endl;
  bool ready = false;
  host.setOnRegistered([&ready] {
    if (!ready) ipc::aerr << "sample-services: ready" << ipc::endl;
    ready = true;
  });

  ipc::status_t status = host.serve();
  if (status != ipc::OK) {
    ipc::aerr << "sample-services: cannot serve: " << ipc::describeStatus(status).c_str()
              << ipc::endl;
    return 1;
  }
  return 0;
}
