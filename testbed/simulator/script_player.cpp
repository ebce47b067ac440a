/*
 * Plays the script's steps against the agent whose address start() receives. idleMilliseconds()
 * bounds one blocking dispatch. advance() first settles the awaited call. It then runs steps until
 * one awaits a reply, a pause is still running, or a leave is met. Only one awaited call is
 * outstanding at a time. It is held in awaited_, with its label and send time for the trace.
 */
#include "script_player.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "daemon_names.h"
#include "message_text.h"

namespace simulator {
namespace {

// Upper bound of one blocking dispatch, so that a stop signal, a pause's
// end or a reply timeout is noticed promptly.
constexpr int kLongestIdleMilliseconds = 100;

// "MEMBER ARGS", with the interface in front when it is not the agent's.
std::string labelOf(const Step& step) {
  std::string name =
      step.interface == kAgentInterface ? step.member : step.interface + "." + step.member;
  return name + describeArguments(step.arguments);
}

long long millisecondsBetween(std::chrono::steady_clock::time_point from,
                              std::chrono::steady_clock::time_point to) {
  // Truncates to whole milliseconds and goes negative when `to` precedes `from`, which
  // idleMilliseconds clamps.
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

ScriptPlayer::ScriptPlayer(DBusConnection* connection, std::vector<Step> steps,
                           int replyTimeoutMilliseconds, bool showTiming)
    : connection_(connection),
      steps_(std::move(steps)),
      replyTimeoutMilliseconds_(replyTimeoutMilliseconds),
      showTiming_(showTiming) {}

ScriptPlayer::~ScriptPlayer() {
  if (awaited_ == nullptr) return;
  dbus_pending_call_cancel(awaited_);
  dbus_pending_call_unref(awaited_);
}

void ScriptPlayer::start(const AgentAddress& agent) {
  // A second start() is ignored, so the script runs once, against the first agent.
  if (started_) return;
  started_ = true;
  agent_ = agent;
  resumeAt_ = Clock::now();
}

int ScriptPlayer::idleMilliseconds() const {
  // While nothing is due or a reply is awaited, the longest wait keeps timeouts and stops noticed.
  // Otherwise the wait ends with the pause: 40 ms left gives 40, and an overdue pause gives 0.
  if (!started_ || done_ || awaited_ != nullptr) return kLongestIdleMilliseconds;
  long long untilResume = millisecondsBetween(Clock::now(), resumeAt_);
  return static_cast<int>(std::clamp<long long>(untilResume, 0, kLongestIdleMilliseconds));
}

void ScriptPlayer::advance() {
  // After a leave step the player does nothing more, not even check an awaited call.
  if (!started_ || done_ || leaving_) return;
  if (awaited_ != nullptr) finishAwaitedCall();
  while (awaited_ == nullptr && !leaving_ && nextStep_ < steps_.size() &&
         Clock::now() >= resumeAt_) {
    runStep(steps_[nextStep_++]);
  }
  // Also requires the last pause to be over, so a script ending in a pause reports done only after
  // it.
  if (awaited_ == nullptr && !leaving_ && nextStep_ == steps_.size() && Clock::now() >= resumeAt_) {
    std::printf("script done\n");
    done_ = true;
  }
}

void ScriptPlayer::runStep(const Step& step) {
  switch (step.kind) {
    case StepKind::Call:
      sendCall(step);
      break;
    case StepKind::Signal:
      sendSignal(step);
      break;
    case StepKind::Pause:
      resumeAt_ = Clock::now() + std::chrono::milliseconds(step.pauseMilliseconds);
      break;
    case StepKind::Leave:
      std::printf("leave\n");
      leaving_ = true;
      break;
  }
}

void ScriptPlayer::sendCall(const Step& step) {
  std::string label = labelOf(step);
  DBusMessage* call =
      dbus_message_new_method_call(agent_.busName.c_str(), agent_.objectPath.c_str(),
                                   step.interface.c_str(), step.member.c_str());
  if (call == nullptr || !appendArguments(call, step.arguments)) {
    if (call != nullptr) dbus_message_unref(call);
    std::printf("%s -> not sent: out of memory\n", label.c_str());
    return;
  }
  // Taken before sending, so that a measured time is never shorter than the
  // time the agent took.
  sentAt_ = Clock::now();
  bool queued;
  if (step.awaitReply) {
    // libdbus's own timeout only fires under a main loop; advance() keeps time itself.
    queued = dbus_connection_send_with_reply(connection_, call, &awaited_, DBUS_TIMEOUT_INFINITE) &&
             awaited_ != nullptr;
  } else {
    dbus_message_set_no_reply(call, TRUE);
    queued = dbus_connection_send(connection_, call, nullptr);
  }
  // Released at once; the connection holds its own reference while the message is queued.
  dbus_message_unref(call);
  dbus_connection_flush(connection_);
  // A failed send leaves no awaited call, so the next advance() goes on with the following step.
  if (!queued) {
    std::printf("%s -> not sent: connection closed or out of memory\n", label.c_str());
    return;
  }
  if (!step.awaitReply) {
    std::printf("%s -> not awaited\n", label.c_str());
    return;
  }
  awaitedLabel_ = label;
}

void ScriptPlayer::sendSignal(const Step& step) {
  std::string label = labelOf(step);
  // Emitted from "/" with no destination, so any listener on the bus may receive it.
  DBusMessage* signal = dbus_message_new_signal("/", step.interface.c_str(), step.member.c_str());
  bool sent = signal != nullptr && appendArguments(signal, step.arguments) &&
              dbus_connection_send(connection_, signal, nullptr);
  if (signal != nullptr) dbus_message_unref(signal);
  dbus_connection_flush(connection_);
  std::printf("signal %s -> %s\n", label.c_str(), sent ? "sent" : "not sent: out of memory");
}

void ScriptPlayer::finishAwaitedCall() {
  // A completed call's reply is taken over and traced. An unfinished call is cancelled once
  // replyTimeoutMilliseconds_ has passed, e.g. 25000 ms after sending with the default. Any other
  // call waits for a later advance().
  if (dbus_pending_call_get_completed(awaited_)) {
    DBusMessage* reply = dbus_pending_call_steal_reply(awaited_);
    trace(reply ? describeReply(reply) : "no reply");
    if (reply != nullptr) dbus_message_unref(reply);
  } else if (millisecondsBetween(sentAt_, Clock::now()) >= replyTimeoutMilliseconds_) {
    dbus_pending_call_cancel(awaited_);
    trace("no reply within " + std::to_string(replyTimeoutMilliseconds_) + " ms");
  } else {
    return;
  }
  dbus_pending_call_unref(awaited_);
  awaited_ = nullptr;
}

void ScriptPlayer::trace(const std::string& outcome) {
  std::string timing;
  // Example: with --timing, a reply 12 ms after sending traces as "... -> ok (12 ms)".
  if (showTiming_)
    timing = " (" + std::to_string(millisecondsBetween(sentAt_, Clock::now())) + " ms)";
  std::printf("%s -> %s%s\n", awaitedLabel_.c_str(), outcome.c_str(), timing.c_str());
}

}  // namespace simulator
