/*
 * Turns D-Bus messages and script arguments into one-line text, and builds message bodies from
 * script arguments. Received arguments are walked with a message iterator, and each basic value is
 * rendered by its type. Outgoing arguments use the same forms, taken from the Argument's text or
 * number, so a sent call and a received one read alike. A reply becomes "ok", its values, or the
 * error's name and message.
 */
#include "message_text.h"

#include <cstdint>
#include <cstdio>

namespace simulator {
namespace {

// Keeps a trace line on one line: control characters become escapes.
std::string escaped(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') {
      result += "\\n";
    } else if (c == '\t') {
      result += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Any other byte below 0x20 becomes \xNN, e.g. 0x1b becomes \x1b; bytes from 0x7f up pass
      // through unchanged.
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(c));
      result += code;
    } else {
      result += c;
    }
  }
  return result;
}

std::string quoted(const std::string& text) { return "\"" + escaped(text) + "\""; }

// One basic value; containers (which the agent never sends) and file
// descriptors (which reading would duplicate) are named by their type code.
std::string describeValue(DBusMessageIter* iterator) {
  int type = dbus_message_iter_get_arg_type(iterator);
  // Built first because unsupported or unread types fall back to it, e.g. "<h>" for a file
  // descriptor.
  std::string typeCode = std::string("<") + static_cast<char>(type) + ">";
  if (!dbus_type_is_basic(type) || type == DBUS_TYPE_UNIX_FD) return typeCode;
  DBusBasicValue value;
  dbus_message_iter_get_basic(iterator, &value);
  switch (type) {
    case DBUS_TYPE_STRING:
      return quoted(value.str);
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE:
      // Paths and signatures are shown bare, as they cannot hold spaces or quotes.
      return value.str;
    case DBUS_TYPE_BOOLEAN:
      return value.bool_val ? "true" : "false";
    case DBUS_TYPE_BYTE:
      return std::to_string(value.byt);
    case DBUS_TYPE_INT32:
      return std::to_string(value.i32);
    case DBUS_TYPE_UINT32:
      return std::to_string(value.u32);
    case DBUS_TYPE_INT64:
      return std::to_string(value.i64);
    case DBUS_TYPE_UINT64:
      return std::to_string(value.u64);
    default:
      return typeCode;
  }
}

// The error's message text: its first argument when that is a string.
std::string errorText(DBusMessage* reply) {
  DBusMessageIter iterator;
  if (!dbus_message_iter_init(reply, &iterator)) return "";
  if (dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_STRING) return "";
  const char* text = nullptr;
  dbus_message_iter_get_basic(&iterator, &text);
  // Trailing newlines are stripped before escaping, so they do not end the trace line with a stray
  // \n.
  std::string message = text;
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return escaped(message);
}

}  // namespace

std::string describeArguments(DBusMessage* message) {
  std::string text;
  DBusMessageIter iterator;
  if (!dbus_message_iter_init(message, &iterator)) return text;
  // iter_init is false for an empty body, so the loop runs only when a first argument exists. Each
  // value is preceded by one space.
  do {
    text += " " + describeValue(&iterator);
  } while (dbus_message_iter_next(&iterator));
  return text;
}

std::string describeArguments(const std::vector<Argument>& arguments) {
  std::string text;
  for (const Argument& argument : arguments) {
    text += " ";
    switch (argument.type) {
      case DBUS_TYPE_STRING:
        text += quoted(argument.text);
        break;
      case DBUS_TYPE_OBJECT_PATH:
        text += argument.text;
        break;
      case DBUS_TYPE_BOOLEAN:
        text += argument.number ? "true" : "false";
        break;
      case DBUS_TYPE_INT32:
        // An INT32 is printed through int32_t so its sign shows; other numeric types print number
        // as it is.
        text += std::to_string(static_cast<std::int32_t>(argument.number));
        break;
      default:
        text += std::to_string(argument.number);
        break;
    }
  }
  return text;
}

std::string describeReply(DBusMessage* reply) {
  if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    const char* name = dbus_message_get_error_name(reply);
    return std::string("error ") + (name ? name : "") + ": " + errorText(reply);
  }
  std::string values = describeArguments(reply);
  // substr(1) drops the leading space, e.g. " /org/tarrim/hci0" becomes "/org/tarrim/hci0".
  return values.empty() ? "ok" : values.substr(1);
}

bool appendArguments(DBusMessage* message, const std::vector<Argument>& arguments) {
  DBusMessageIter iterator;
  dbus_message_iter_init_append(message, &iterator);
  for (const Argument& argument : arguments) {
    dbus_bool_t appended = FALSE;
    if (argument.type == DBUS_TYPE_STRING || argument.type == DBUS_TYPE_OBJECT_PATH) {
      // append_basic takes the address of a const char* for string-like types, hence the local
      // pointer.
      const char* text = argument.text.c_str();
      appended = dbus_message_iter_append_basic(&iterator, argument.type, &text);
    } else if (argument.type == DBUS_TYPE_BOOLEAN) {
      // The flag is normalised to 0 or 1 in the 32-bit dbus_bool_t that append_basic reads.
      dbus_bool_t flag = argument.number != 0;
      appended = dbus_message_iter_append_basic(&iterator, argument.type, &flag);
    } else {
      std::uint32_t bits = argument.number;  // UINT32 and INT32 share their 32 bits
      appended = dbus_message_iter_append_basic(&iterator, argument.type, &bits);
    }
    if (!appended) return false;
  }
  return true;
}

}  // namespace simulator
