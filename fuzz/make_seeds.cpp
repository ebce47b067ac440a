// Writes the seed corpora: a few meaningful inputs per fuzz target, made
// with the platform's own encoders and libdbus's marshaller, so that every
// seed is a well-formed example the fuzzer mutates from.
//
//   fuzz_seeds DIR    (writes DIR/<target>/<seed>; scripts/fuzz --seeds)
#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ManagerProtocol.h"
#include "TransactionProtocol.h"
#include "ipc/IBinder.h"
#include "ipc/Parcel.h"
#include "support/check.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzzsupport::check;

// Set once in main before any seed is written; writeSeed builds every path as root/target/name on
// it.
std::string root;

// mkdir runs for every seed and its result is ignored, since the directory exists after a target's
// first seed; a real failure surfaces when fopen fails the check.
void writeSeed(const std::string& target, const std::string& name, const Bytes& bytes) {
  std::string dir = root + "/" + target;
  mkdir(dir.c_str(), 0755);
  FILE* file = std::fopen((dir + "/" + name).c_str(), "wb");
  check(file != nullptr, "cannot write a seed");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

Bytes bytesOf(const ipc::Parcel& parcel) { return Bytes(parcel.data(), parcel.data() + parcel.dataSize()); }

// Takes the left side by value, so a + b + c chains without changing either operand.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A parcel of every item kind: token, int32, string, null string, binder.
ipc::Parcel everyItem() {
  ipc::Parcel parcel;
  parcel.writeInterfaceToken(ipc::String16("demo.IEcho"));
  parcel.writeInt32(-7);
  parcel.writeString16(ipc::String16("hello"));
  // A null pointer with length 0 writes a null string, which readString16 can tell apart from an
  // empty one through its isNull flag.
  parcel.writeString16(nullptr, 0);
  parcel.writeStrongBinder(nullptr);
  return parcel;
}

// In every_item the count 5 is followed by operations 6, 0, 2, 3, 5, which pick enforceInterface,
// readInt32, readString16 twice and readStrongBinder: one read per item everyItem wrote.
void parcelSeeds() {
  // Operation count, operations (low three bits pick the read), parcel.
  writeSeed("parcel_fuzz", "every_item", Bytes{5, 6, 0, 2, 3, 5} + bytesOf(everyItem()));
  // In reread, operation 7 moves the read position to 7 >> 3 = 0, so readInt32() and
  // readString16() then run again from the parcel's start.
  writeSeed("parcel_fuzz", "reread", Bytes{4, 2, 7, 1, 4} + bytesOf(everyItem()));
  ipc::Parcel text;
  text.writeString16(ipc::String16("caf\xc3\xa9 \xf0\x9f\x98\x80"));
  writeSeed("parcel_fuzz", "string", Bytes{1, 2} + bytesOf(text));
}

void managerSeeds() {
  ipc::String16 echo("echo");
  Bytes registerEcho = ipc::wire::encodeRegisterRequest({echo, "@ipc-host/1/0", 1});
  Bytes lookup = ipc::wire::encodeLookupRequest(echo);
  Bytes listAll = ipc::wire::encodeListRequest(nullptr);
  ipc::String16 a("a");
  writeSeed("manager_request_fuzz", "register_lookup_list", registerEcho + lookup + listAll);
  // Nothing in this input registers the name, so it exercises the NAME_NOT_FOUND reply the
  // target's checks accept.
  writeSeed("manager_request_fuzz", "lookup_missing", ipc::wire::encodeLookupRequest(ipc::String16("nosuch")));
  writeSeed(
      "manager_request_fuzz", "list_after",
      ipc::wire::encodeRegisterRequest({ipc::String16("b"), "/tmp/host.socket", 2}) + ipc::wire::encodeListRequest(&a));
  // A transaction frame is no manager request type, so the target's checks pass only if the
  // manager refuses it with BAD_PARCEL as its last reply.
  writeSeed("manager_request_fuzz", "unknown_type", ipc::wire::encodeFrame(ipc::wire::kTransaction, {}));
}

Bytes transaction(uint32_t handle, uint32_t code, const ipc::Parcel& data) {
  return ipc::wire::encodeTransaction({handle, code, 0}, data);
}

void hostSeeds() {
  ipc::Parcel empty;
  ipc::Parcel add;
  add.writeInterfaceToken(ipc::String16("demo.ICalculator"));
  add.writeInt32(20);
  add.writeInt32(22);
  writeSeed("host_request_fuzz", "calc_add", transaction(2, 1, add));
  // Four transactions in one input: everyItem with code 7 to handle 1, a descriptor query with an
  // empty parcel, and empty calls to handles 3 and 9.
  writeSeed("host_request_fuzz", "echo_and_queries",
            transaction(1, 7, everyItem()) + transaction(1, ipc::IBinder::DESCRIPTOR_QUERY_TRANSACTION, empty) +
                transaction(3, 1, empty) + transaction(9, 1, empty));
  writeSeed("host_request_fuzz", "throwing", transaction(4, 1, empty) + transaction(4, 2, empty));
}

void string16Seeds() {
  // With no zero byte the whole seed is the UTF-8 text; as units its five bytes give two units,
  // the fifth byte being dropped for lacking a partner.
  writeSeed("string16_fuzz", "ascii", Bytes{'h', 'e', 'l', 'l', 'o'});
  writeSeed("string16_fuzz", "multibyte", Bytes{'c', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80});
  writeSeed("string16_fuzz", "invalid", Bytes{0x80, 0xC0, 0xAF, 0xED, 0xA0, 0x80, 0xF4, 0x90, 0x80, 0x80, 0xE2, 0x82});
  // As units: a valid pair, then a lone high and a lone low surrogate.
  writeSeed("string16_fuzz", "surrogates", Bytes{0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8, 0x41, 0x00, 0x00, 0xDC});
}

// Joins the words into one buffer, each ending in a zero byte; e.g. {"i32", "5"} gives 'i', '3',
// '2', 0, '5', 0, and an empty word gives a lone 0.
Bytes words(const std::vector<std::string>& list) {
  Bytes bytes;
  for (const std::string& word : list) {
    bytes.insert(bytes.end(), word.begin(), word.end());
    bytes.push_back(0);
  }
  return bytes;
}

void callArgumentSeeds() {
  writeSeed("call_args_fuzz", "typical", words({"i32", "5", "s16", "hello", "null", "intent", "-a", "x"}));
  writeSeed("call_args_fuzz", "intent",
            words({"intent", "action=VIEW", "data=a=b", "=type=t", "launchFlags=-9", "component=c", "categories=x,y,z",
                   "", "i32", "2147483648"}));
  writeSeed("call_args_fuzz", "missing_operand", words({"s16", "\xc3\xa9", "i32"}));
}

// The wire bytes of `message` (given a serial, as a sent message has),
// which is released.
Bytes marshalled(DBusMessage* message) {
  dbus_message_set_serial(message, 5);
  char* bytes = nullptr;
  int size = 0;
  check(dbus_message_marshal(message, &bytes, &size), "cannot marshal a message");
  Bytes result(bytes, bytes + size);
  // The copy in result outlives the buffer dbus_message_marshal handed back, which dbus_free
  // releases here.
  dbus_free(bytes);
  dbus_message_unref(message);
  return result;
}

// A method call from the daemon to the agent object, with `signature`
// arguments ('o' a device path, 'u' a number, 's' a UUID), marshalled.
Bytes agentCall(const char* member, const std::string& signature, const char* interface = "org.tarrim.Agent") {
  DBusMessage* call = dbus_message_new_method_call(":1.1", "/org/tarrim/agent_1", interface, member);
  const char* device = "/org/tarrim/hci0/dev_00_11_22_33_44_55";
  const char* uuid = "0000110a-0000-1000-8000-00805f9b34fb";
  dbus_uint32_t value = 123456;
  DBusMessageIter iter;
  dbus_message_iter_init_append(call, &iter);
  // Short-circuiting stops later appends once one fails; characters other than o, u and s add
  // nothing, so an empty signature gives a call without arguments.
  bool built = true;
  for (char type : signature) {
    if (type == 'o') built = built && dbus_message_iter_append_basic(&iter, DBUS_TYPE_OBJECT_PATH, &device);
    if (type == 'u') built = built && dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &value);
    if (type == 's') built = built && dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &uuid);
  }
  // The sender :1.2 is the old owner in the daemon_left and daemon_moved signals, so those signals
  // concern the same peer these calls come from.
  check(built && dbus_message_set_sender(call, ":1.2"), "cannot build a seed message");
  return marshalled(call);
}

// The bus's NameOwnerChanged signal with the given string arguments.
Bytes nameOwnerChanged(std::vector<const char*> arguments) {
  DBusMessage* signal = dbus_message_new_signal("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged");
  // By reference because dbus_message_append_args reads each string through the address of its
  // pointer variable; each element becomes one string argument, so two elements give the short
  // owner_change_bad_arguments signal.
  for (const char*& argument : arguments) {
    check(dbus_message_append_args(signal, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID),
          "cannot build a seed message");
  }
  return marshalled(signal);
}

void agentSeeds() {
  // Byte 0 is the agent's state: passkey 0 ("123456"), or 8 to reject all.
  const struct {
    const char* name;
    const char* member;
    const char* signature;
    uint8_t state;
  } calls[] = {{"pin_code", "RequestPinCode", "o", 0},
               {"passkey", "RequestPasskey", "o", 1},
               {"confirmation", "RequestConfirmation", "ou", 0},
               {"authorize", "Authorize", "os", 8},
               {"cancel", "Cancel", "", 0},
               {"release", "Release", "", 0},
               {"pin_code_rejected", "RequestPinCode", "o", 8},
               // Arguments of the wrong kind or number: not answered.
               {"pin_code_bad_arguments", "RequestPinCode", "s", 0},
               {"confirmation_bad_arguments", "RequestConfirmation", "o", 0},
               {"authorize_bad_arguments", "Authorize", "o", 0},
               {"cancel_bad_arguments", "Cancel", "s", 0},
               {"release_bad_arguments", "Release", "u", 0},
               {"unknown_member", "Frobnicate", "o", 0}};
  // The state byte comes first, so one message can be tried against different agent states, as
  // pin_code and pin_code_rejected do.
  for (const auto& call : calls) {
    writeSeed("agent_handler_fuzz", call.name, Bytes{call.state} + agentCall(call.member, call.signature));
  }
  writeSeed("agent_handler_fuzz", "other_interface", Bytes{0} + agentCall("RequestPinCode", "o", "org.tarrim.Other"));
  writeSeed("agent_handler_fuzz", "daemon_left", Bytes{0} + nameOwnerChanged({"org.tarrim", ":1.2", ""}));
  writeSeed("agent_handler_fuzz", "daemon_moved", Bytes{0} + nameOwnerChanged({"org.tarrim", ":1.2", ":1.3"}));
  writeSeed("agent_handler_fuzz", "other_name_left", Bytes{0} + nameOwnerChanged({"org.tarrimx", ":1.4", ""}));
  writeSeed("agent_handler_fuzz", "owner_change_bad_arguments", Bytes{0} + nameOwnerChanged({"org.tarrim", ""}));
}

}  // namespace

// Takes exactly one argument, the output root, and exits with 2 otherwise; root is set before any
// seed function runs because writeSeed depends on it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  root = argv[1];
  mkdir(root.c_str(), 0755);
  parcelSeeds();
  managerSeeds();
  hostSeeds();
  string16Seeds();
  callArgumentSeeds();
  agentSeeds();
  return 0;
}
