// One step of a pairing script, as given with --step on the command line.
//
// Step texts (DEVICE is the --device path):
//   RequestPinCode             call RequestPinCode(DEVICE)
//   RequestPasskey             call RequestPasskey(DEVICE)
//   RequestConfirmation[=N]    call RequestConfirmation(DEVICE, uint32 N), N defaults to 123456
//   Authorize[=UUID]           call Authorize(DEVICE, UUID), UUID defaults to the audio sink's
//   Cancel, Release            call Cancel() / Release()
//   call=[INTERFACE.]MEMBER[,T:V...]
//                              any call on the agent, with typed arguments T:V where T is
//                              s (string), o (object path), u (uint32), i (int32), b (boolean);
//                              INTERFACE defaults to the agent interface; values
//                              cannot contain commas
//   signal=INTERFACE.MEMBER[,T:V...]
//                              broadcast a signal from "/" with those arguments
//   pause=MS                   wait MS milliseconds, still answering the agent meanwhile
//   leave                      release the bus name and exit with status 0
// A call step prefixed with "nowait:" is sent without waiting for its reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simulator {

// A typed argument of a call or signal.
struct Argument {
  int type = 0;              // a DBUS_TYPE_* code: STRING, OBJECT_PATH, UINT32, INT32, BOOLEAN
  std::string text;          // value of STRING and OBJECT_PATH arguments
  std::uint32_t number = 0;  // value of UINT32, BOOLEAN and (as bits) INT32 arguments
};

enum class StepKind { Call, Signal, Pause, Leave };

struct Step {
  StepKind kind = StepKind::Call;
  std::string interface;            // Call and Signal
  std::string member;               // Call and Signal
  std::vector<Argument> arguments;  // Call and Signal
  bool awaitReply = true;           // Call: false for "nowait:" steps
  int pauseMilliseconds = 0;        // Pause
};

// Parses one step text. Every name, path and string is validated here, so
// that nothing built from a step can make libdbus abort later. On failure
// returns false and describes the problem in `problem`.
bool parseStep(const std::string& text, const std::string& devicePath, Step& step,
               std::string& problem);

// Parses one T:V argument (see above); same contract as parseStep.
bool parseArgument(const std::string& text, Argument& argument, std::string& problem);

}  // namespace simulator
