// The pieces of the `call` command: the argument reader that fills the data
// parcel, and the intent record with its key words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ipc/Parcel.h"
#include "run_state.h"

namespace service {

// One intent key word, split at "=" the way strtok_r splits with the
// separator set "=": leading "=" are skipped, the key is the first run of
// other characters, the value the next run; anything after a further "="
// is dropped. An empty word, or one of nothing but "=", has no key; a word
// without a second run has no value (a value is never empty).
struct KeyWord {
  std::optional<std::string> key;
  std::optional<std::string> value;
};
KeyWord splitKeyWord(const char* word);

// The most category names one "categories" key word is held with; further
// names of the same list are accepted and ignored.
constexpr size_t kMaxCategories = 15;

// The fields of one intent. An absent text field is written as a null
// string. The categories are accepted but not carried by the record: its
// sixth item is always the int32 0.
struct IntentRecord {
  std::optional<std::string> action;
  std::optional<std::string> data;
  std::optional<std::string> type;
  int32_t launchFlags = 0;
  std::optional<std::string> component;
  std::array<std::string, kMaxCategories> categories;
  size_t categoryCount = 0;
};

// Applies one key word with a key; keys are case-sensitive, an unknown key
// changes nothing, a later key word replaces an earlier one.
void applyKeyWord(IntentRecord& intent, const KeyWord& keyWord);

// Reads key words from the cursor up to the end or to the first word
// without a key (which is left at the cursor), and returns the intent.
IntentRecord readIntentKeyWords(RunState& run);

// Writes the seven items of the record: action, data, type, launchFlags,
// component, the int32 0, the int32 -1.
void writeIntentRecord(ipc::Parcel& parcel, const IntentRecord& intent);

// A non-null text as a String16 (invalid UTF-8 becomes U+FFFD); a null one
// as the int32 -1. The status of the write is not looked at.
void writeNullableString(ipc::Parcel& parcel, const char* text);

// Reads the argument words from the cursor to the end and writes their
// encodings into `parcel`. The first bad word is reported as a usage error
// and ends the reading; what was written so far stays in the parcel.
void writeArguments(RunState& run, ipc::Parcel& parcel);

}  // namespace service
