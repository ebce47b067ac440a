// The run state and the operations that the commands of `service` share:
// the usage-error convention, the descriptor query and the narrowing of
// UTF-16 text for printing.
#pragma once

#include <cstdint>

#include "ipc/IBinder.h"
#include "ipc/RefBase.h"
#include "ipc/String16.h"
#include "ipc/String8.h"

namespace service {

// The transaction that asks an object for its interface descriptor: the
// four ASCII characters '_', 'N', 'T', 'F', the underscore most significant.
constexpr uint32_t DESCRIPTOR_QUERY_CODE = 0x5F4E5446;
static_assert(DESCRIPTOR_QUERY_CODE == ipc::IBinder::DESCRIPTOR_QUERY_TRANSACTION,
              "the platform answers the descriptor query under this code");

// Exit statuses of the tool.
constexpr int kStatusOk = 0;
constexpr int kStatusUsageError = 10;
constexpr int kStatusNoServiceManager = 20;

// Written unchanged on aout at the end of a run that asks for it; it ends
// with its own newline.
extern const char kUsageText[];

// One invocation's state. The words are the process's argument vector;
// `cursor` is the index of the next unread word, and every command takes
// its operands from it in order.
struct RunState {
  int wordCount = 0;
  char** words = nullptr;
  int cursor = 0;
  bool usageRequested = false;
  int exitStatus = kStatusOk;
};

// True while a word remains at the cursor.
bool hasWord(const RunState& run);
// The word at the cursor (which must exist), without moving the cursor.
const char* currentWord(const RunState& run);
// Moves the cursor past the current word.
void advance(RunState& run);

// The usage-error convention: `message` and `detail` (which may be null)
// on aerr, closed with endl; the run then ends with status 10 and the usage
// text.
void reportUsageError(RunState& run, const char* message, const char* detail = nullptr);

// The object's interface descriptor, or an empty String16 when `binder` is
// null (nothing is sent then) or the descriptor transaction fails.
ipc::String16 queryDescriptor(const ipc::sp<ipc::IBinder>& binder);

// 8-bit text for printing: units 0x01-0x7F as that byte, a unit 0 adds
// nothing, every other character as its UTF-8 encoding (a valid surrogate
// pair as one four-byte character, a lone surrogate as U+FFFD).
ipc::String8 narrowToString8(const ipc::String16& text);

}  // namespace service
