/*
 * Starts one program with posix_spawnp after describing it in a SpawnSetup. describeProcess puts
 * the program in the guard's process group with SIGPIPE at its default action and an empty signal
 * mask, and describeStreams maps the three standard streams and the handed descriptors, then
 * closes everything above them. spawnProgram gets the group first, runs the two descriptions in
 * that order, stops at the first nonzero error and turns that errno value into the failure text.
 * SpawnSetup's destructor releases whichever of the two descriptions was initialized, on success
 * and failure alike.
 */
#include "spawn_program.h"

#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "process_guard.h"

namespace testsupport {

namespace {

// posix_spawn's two descriptions of the new process, released on every path.
class SpawnSetup {
 public:
  // Each init result is kept so that the destructor destroys only what was actually initialized;
  // made() is false when either failed.
  SpawnSetup()
      : attributesMade_(posix_spawnattr_init(&attributes) == 0),
        actionsMade_(posix_spawn_file_actions_init(&actions) == 0) {}
  ~SpawnSetup() {
    if (attributesMade_) posix_spawnattr_destroy(&attributes);
    if (actionsMade_) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  bool made() const { return attributesMade_ && actionsMade_; }

  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};

 private:
  const bool attributesMade_;
  const bool actionsMade_;
};

// The null-terminated array of C strings execve wants.
std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
  // The pointers point into the strings of `texts`, so `texts` must outlive the returned vector;
  // spawnProgram keeps command and environment alive until posix_spawnp returns.
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// 0 or an errno value, as the posix_spawn functions return.
int describeProcess(SpawnSetup* setup, pid_t group) {
  sigset_t defaulted;
  sigset_t unblocked;
  sigemptyset(&defaulted);
  sigaddset(&defaulted, SIGPIPE);
  sigemptyset(&unblocked);
  // With SETSIGMASK and an empty set, the program starts with nothing blocked even when the
  // calling thread blocks signals.
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // A failed init is reported as ENOMEM, so the caller sees an errno value like any other failure.
  int error = setup->made() ? 0 : ENOMEM;
  if (error == 0) error = posix_spawnattr_setflags(&setup->attributes, flags);
  if (error == 0) error = posix_spawnattr_setpgroup(&setup->attributes, group);
  if (error == 0) error = posix_spawnattr_setsigdefault(&setup->attributes, &defaulted);
  if (error == 0) error = posix_spawnattr_setsigmask(&setup->attributes, &unblocked);
  return error;
}

int describeStreams(SpawnSetup* setup, const std::array<StreamSource, 3>& streams,
                    const std::vector<int>& handed) {
  int error = 0;
  // A source with a descriptor is duplicated; otherwise its path is opened with its flags,
  // directly onto the target number.
  for (int target = 0; target < 3 && error == 0; ++target) {
    const StreamSource& source = streams[static_cast<size_t>(target)];
    error = source.descriptor >= 0
                ? posix_spawn_file_actions_adddup2(&setup->actions, source.descriptor, target)
                : posix_spawn_file_actions_addopen(&setup->actions, target, source.path.c_str(),
                                                   source.flags, 0600);
  }
  // Handed descriptors go first above all of them, then down to 3, 4, ...,
  // so that none is overwritten before it is moved.
  const int count = static_cast<int>(handed.size());
  // Example: handed {5, 3} gives count 2 and above = max(5, 6, 4) = 6. The moves are 5→6, 3→7,
  // then 6→3, 7→4. Dup'ing 5→3 first would overwrite the handed 3 before it reached 4.
  int above = 3 + count;
  for (int fd : handed) above = std::max(above, fd + 1);
  for (int i = 0; i < count && error == 0; ++i) {
    error = posix_spawn_file_actions_adddup2(&setup->actions, handed[static_cast<size_t>(i)],
                                             above + i);
  }
  // The staging copies at `above` and higher are removed by the closefrom below, which starts at 3
  // + count.
  for (int i = 0; i < count && error == 0; ++i) {
    error = posix_spawn_file_actions_adddup2(&setup->actions, above + i, 3 + i);
  }
  // Whatever else the caller has open, with or without close-on-exec.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&setup->actions, 3 + count);
  return error;
}

}  // namespace

pid_t spawnProgram(const std::vector<std::string>& command,
                   const std::vector<std::string>& environment,
                   const std::array<StreamSource, 3>& streams, const std::vector<int>& handed,
                   std::string* failure) {
  // Called before any setup, so a guard that cannot start throws before anything is allocated.
  // With SETPGROUP, the program is in the group before its first instruction.
  const pid_t group = guardedGroup();
  const std::vector<char*> arguments = pointersTo(command);
  const std::vector<char*> variables = pointersTo(environment);
  SpawnSetup setup;
  int error = describeProcess(&setup, group);
  if (error == 0) error = describeStreams(&setup, streams, handed);
  pid_t pid = -1;
  if (error == 0) {
    error = posix_spawnp(&pid, arguments[0], &setup.actions, &setup.attributes, arguments.data(),
                         variables.data());
  }
  // posix_spawnp returns its error instead of setting errno, which is why `error` goes to
  // strerror.
  if (error == 0) return pid;
  *failure = "cannot start " + command.at(0) + ": " + std::strerror(error) + "\n";
  return -1;
}

}  // namespace testsupport
