// Plays the pairing script on the first agent that announces itself.
//
// The player never blocks: the main loop calls advance() between
// dispatches, and advance() finishes the call being awaited, or starts the
// steps that are due. Each call is traced on standard output, once its
// outcome is known, as "MEMBER ARGS -> OUTCOME" (OUTCOME as in
// message_text.h, "not awaited" for nowait: calls, "no reply within N ms"
// when the reply timeout passes); after the last step "script done".
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "daemon_objects.h"
#include "script_step.h"

namespace simulator {

class ScriptPlayer {
 public:
  ScriptPlayer(DBusConnection* connection, std::vector<Step> steps, int replyTimeoutMilliseconds,
               bool showTiming);
  ~ScriptPlayer();  // cancels a call still being awaited
  ScriptPlayer(const ScriptPlayer&) = delete;
  ScriptPlayer& operator=(const ScriptPlayer&) = delete;

  // Starts the script on `agent`; later announcements do not restart it.
  void start(const AgentAddress& agent);
  void advance();
  // True once a "leave" step has run.
  bool wantsToLeave() const { return leaving_; }
  // How long the main loop may block in one dispatch before calling advance().
  int idleMilliseconds() const;

 private:
  using Clock = std::chrono::steady_clock;

  void runStep(const Step& step);
  void sendCall(const Step& step);
  void sendSignal(const Step& step);
  void finishAwaitedCall();
  void trace(const std::string& outcome);

  DBusConnection* connection_;
  std::vector<Step> steps_;
  int replyTimeoutMilliseconds_;
  bool showTiming_;

  AgentAddress agent_;
  bool started_ = false;
  bool done_ = false;
  bool leaving_ = false;
  std::size_t nextStep_ = 0;
  Clock::time_point resumeAt_;  // end of the current pause
  DBusPendingCall* awaited_ = nullptr;
  std::string awaitedLabel_;  // "MEMBER ARGS" of the awaited call
  Clock::time_point sentAt_;
};

}  // namespace simulator
