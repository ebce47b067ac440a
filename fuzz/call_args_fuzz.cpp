// Fuzz target: the argument reader of `service call` (the words after
// CODE), fed arbitrary word lists. The input is split at zero bytes into
// words, as the words of an argument vector are; the reader writes their
// encodings into a data parcel and reports the first bad word on standard
// error. Besides the sanitizers: a run without an error reads every word,
// a run with one ends with the usage-error status, and the parcel only
// ever holds whole 4-byte items.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "call_command.h"
#include "ipc/Parcel.h"
#include "run_state.h"
#include "support/check.h"

namespace {

using fuzzsupport::check;

// The input's words, each NUL-terminated; a trailing zero byte ends the
// last word rather than starting an empty one.
std::vector<std::string> splitWords(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = splitWords(data, size);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  service::RunState run;
  run.wordCount = static_cast<int>(words.size());
  run.words = argv.data();
  ipc::Parcel parcel;
  service::writeArguments(run, parcel);

  bool failed = run.exitStatus != service::kStatusOk;
  check(failed == run.usageRequested, "an error without the usage text, or the reverse");
  check(failed || run.cursor == run.wordCount, "a run without an error left words unread");
  check(run.cursor <= run.wordCount, "the cursor ran past the last word");
  check(parcel.dataSize() % 4 == 0, "the parcel holds a partial item");
  return 0;
}
