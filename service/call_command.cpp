/*
 * Turns the words after `call` into one transaction. runCall reads the service name and code,
 * looks the service up and asks for its descriptor. writeArguments then dispatches each remaining
 * word through kArgumentWords, and each reader appends to the data parcel after the interface
 * token. The intent reader builds an IntentRecord from key words and writes it. Every step
 * consumes its words through the RunState cursor before the next one looks.
 */
#include "call_command.h"

#include <cstring>
#include <vector>

#include "commands.h"
#include "decimal_number.h"
#include "descriptor_query.h"
#include "ipc/TextOutput.h"
#include "manager_failure.h"

namespace service {

namespace {

// A writable copy of `text` for strtok_r, which cuts the text it splits.
std::vector<char> writableCopy(const char* text) {
  // The +1 also copies the terminating zero, so strtok_r gets a C string.
  return std::vector<char>(text, text + std::strlen(text) + 1);
}

const char* textOrNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// Holds the first kMaxCategories names of a ","-separated list.
void setCategories(IntentRecord& intent, const std::optional<std::string>& list) {
  intent.categoryCount = 0;
  if (!list) return;
  std::vector<char> names = writableCopy(list->c_str());
  char* position = nullptr;
  // Consecutive commas give no empty names, and the loop stops tokenizing after the fifteenth
  // name.
  for (char* name = strtok_r(names.data(), ",", &position);
       name != nullptr && intent.categoryCount < kMaxCategories;
       name = strtok_r(nullptr, ",", &position)) {
    intent.categories[intent.categoryCount++] = name;
  }
}

}  // namespace

KeyWord splitKeyWord(const char* word) {
  KeyWord result;
  std::vector<char> text = writableCopy(word);
  char* position = nullptr;
  // Example: "==a=b=c" gives key "a" and value "b"; "c" is never read.
  const char* key = strtok_r(text.data(), "=", &position);
  if (key == nullptr) return result;
  result.key = key;
  const char* value = strtok_r(nullptr, "=", &position);
  if (value != nullptr) result.value = value;
  return result;
}

void applyKeyWord(IntentRecord& intent, const KeyWord& keyWord) {
  if (!keyWord.key) return;
  const std::string& key = *keyWord.key;
  if (key == "action") {
    intent.action = keyWord.value;
  } else if (key == "data") {
    intent.data = keyWord.value;
  } else if (key == "type") {
    intent.type = keyWord.value;
  } else if (key == "launchFlags") {
    // A key word without a value resets the flags to 0; "launchFlags=99999999999" saturates to
    // 2147483647.
    intent.launchFlags = keyWord.value ? saturatingAtoi(keyWord.value->c_str()) : 0;
  } else if (key == "component") {
    intent.component = keyWord.value;
  } else if (key == "categories") {
    setCategories(intent, keyWord.value);
  }
}

IntentRecord readIntentKeyWords(RunState& run) {
  IntentRecord intent;
  while (hasWord(run)) {
    const KeyWord keyWord = splitKeyWord(currentWord(run));
    // Every word with a key is consumed here, argument words such as "i32" included, as unknown
    // keys. Only an empty or all-"=" word stops the loop and is left for writeArguments.
    if (!keyWord.key) break;
    applyKeyWord(intent, keyWord);
    advance(run);
  }
  return intent;
}

void writeNullableString(ipc::Parcel& parcel, const char* text) {
  if (text != nullptr) {
    parcel.writeString16(ipc::String16(text));
  } else {
    parcel.writeInt32(-1);
  }
}

void writeIntentRecord(ipc::Parcel& parcel, const IntentRecord& intent) {
  writeNullableString(parcel, textOrNull(intent.action));
  writeNullableString(parcel, textOrNull(intent.data));
  writeNullableString(parcel, textOrNull(intent.type));
  parcel.writeInt32(intent.launchFlags);
  writeNullableString(parcel, textOrNull(intent.component));
  // These two fixed items end the record whatever the intent holds; the collected categories are
  // not written.
  parcel.writeInt32(0);
  parcel.writeInt32(-1);
}

namespace {

// Each reader is entered with the cursor on its argument word, consumes
// that word and its operands, and returns false after reporting an error.
using ArgumentReader = bool (*)(RunState& run, ipc::Parcel& parcel);

bool readInt32Argument(RunState& run, ipc::Parcel& parcel) {
  advance(run);
  if (!hasWord(run)) {
    reportUsageError(run, "service: no integer supplied for 'i32'");
    return false;
  }
  parcel.writeInt32(saturatingAtoi(currentWord(run)));
  advance(run);
  return true;
}

bool readString16Argument(RunState& run, ipc::Parcel& parcel) {
  advance(run);
  if (!hasWord(run)) {
    reportUsageError(run, "service: no string supplied for 's16'");
    return false;
  }
  parcel.writeString16(ipc::String16(currentWord(run)));
  advance(run);
  return true;
}

bool readNullArgument(RunState& run, ipc::Parcel& parcel) {
  advance(run);
  // A null sp, so the parcel writes its null reference; "null" takes no operand.
  parcel.writeStrongBinder(ipc::sp<ipc::IBinder>());
  return true;
}

bool readIntentArgument(RunState& run, ipc::Parcel& parcel) {
  advance(run);
  writeIntentRecord(parcel, readIntentKeyWords(run));
  return true;
}

struct ArgumentWord {
  const char* word;
  ArgumentReader read;
};

constexpr ArgumentWord kArgumentWords[] = {
    {"i32", readInt32Argument},
    {"s16", readString16Argument},
    {"null", readNullArgument},
    {"intent", readIntentArgument},
};

ArgumentReader findArgumentReader(const char* word) {
  for (const ArgumentWord& entry : kArgumentWords) {
    if (std::strcmp(entry.word, word) == 0) return entry.read;
  }
  return nullptr;
}

// Status 10, but not a usage error: no usage text follows.
void reportMissingService(RunState& run, const char* name) {
  ipc::aerr << "service: Service " << name << " does not exist" << ipc::endl;
  run.exitStatus = kStatusUsageError;
}

}  // namespace

void writeArguments(RunState& run, ipc::Parcel& parcel) {
  while (hasWord(run)) {
    // Matching is exact and case-sensitive through strcmp.
    const ArgumentReader read = findArgumentReader(currentWord(run));
    if (read == nullptr) {
      reportUsageError(run, "service: unknown option ", currentWord(run));
      return;
    }
    // A failing reader has already reported its usage error, so the loop only stops.
    if (!read(run, parcel)) return;
  }
}

void runCall(const ipc::sp<ipc::IServiceManager>& manager, RunState& run) {
  advance(run);
  if (!hasWord(run)) {
    reportUsageError(run, "service: No service specified for call");
    return;
  }
  const char* name = currentWord(run);
  advance(run);
  if (!hasWord(run)) {
    reportUsageError(run, "service: No code specified for call");
    return;
  }
  ipc::sp<ipc::IBinder> binder;
  // NAME_NOT_FOUND is not a manager failure; it falls through with a null binder and is reported
  // below as a missing service.
  if (isManagerFailure(manager->findService(ipc::String16(name), &binder))) {
    reportNoServiceManager(run);
    return;
  }
  // Asked before the code word is consumed; a null binder gives an empty descriptor without a
  // transaction.
  const ipc::String16 descriptor = queryDescriptor(binder);
  // The code keeps the 32 bits of the number: -1 is sent as 0xFFFFFFFF.
  const auto code = static_cast<uint32_t>(saturatingAtoi(currentWord(run)));
  advance(run);
  // An object whose descriptor query fails or answers empty counts as missing too.
  if (binder == nullptr || descriptor.empty()) {
    reportMissingService(run, name);
    return;
  }

  ipc::Parcel data;
  ipc::Parcel reply;
  // The interface token is the first item, ahead of every argument.
  data.writeInterfaceToken(descriptor);
  writeArguments(run, data);
  // A failed transaction leaves its status in the reply, which print shows;
  // the exit status does not change.
  binder->sendTransaction(code, data, &reply, 0);
  ipc::aout << "Result: ";
  reply.print(ipc::aout, 0);
  ipc::aout << ipc::endl;
}

}  // namespace service
