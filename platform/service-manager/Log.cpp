/*
 * Writes the manager's log lines to standard error and renders names as quoted, printable ASCII
 * for those lines.
 */
#include "Log.h"

#include <unistd.h>

#include <cstdio>

namespace ipcmanager {

void logLine(const std::string& text) {
  // One write per line, so that lines never interleave with other writers.
  std::string line = "service-manager: " + text + "\n";
  size_t done = 0;
  // Loops because write() may take only part of the line; it gives up at the first failed or
  // zero-byte write.
  while (done < line.size()) {
    ssize_t written = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

std::string quoted(const ipc::String16& name) {
  std::string text = "\"";
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t unit = name[i];
    if (unit == u'"' || unit == u'\\') {
      text += '\\';
      text += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
      text += static_cast<char>(unit);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      text += escape;
    }
  }
  return text + "\"";
}

}  // namespace ipcmanager
