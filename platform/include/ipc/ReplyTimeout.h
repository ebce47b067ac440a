// How long a client of the platform waits for each answer: a lookup or a
// whole listing at the service manager, a transaction at a service host.
//
// The environment variable IPC_REPLY_TIMEOUT_MS sets it for the process,
// so that a caller with a budget of its own (a shell completion, say) does
// not wait the default's 10 s for a peer that never answers.
#pragma once

#include <chrono>

namespace ipc {

constexpr const char* kReplyTimeoutVariable = "IPC_REPLY_TIMEOUT_MS";
constexpr std::chrono::milliseconds kDefaultReplyTimeout{10000};
constexpr std::chrono::milliseconds kLongestReplyTimeout{600000};

// `text` (the variable's value, null when unset) when it is a plain
// decimal number of milliseconds from 1 to kLongestReplyTimeout, otherwise
// (unset, empty, malformed, 0 or too large) kDefaultReplyTimeout.
std::chrono::milliseconds replyTimeoutFrom(const char* text);

// The process's deadline: the variable as the first call found it. Read
// once, because every call of the library asks, and scanning the whole
// environment each time cost a tenth of a round trip.
std::chrono::milliseconds replyTimeout();

}  // namespace ipc
