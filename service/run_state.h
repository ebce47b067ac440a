// One run of `service`: the exit statuses, the word cursor every command
// reads its operands with, and the usage-error convention.
#pragma once

namespace service {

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

}  // namespace service
