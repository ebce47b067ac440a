// Parcel::print: a header and, for a non-empty parcel, the bytes in the
// layout of `hexdump -C`, each line indented by two spaces.
#include <algorithm>
#include <cstdio>
#include <string>

#include "ipc/Parcel.h"
#include "ipc/TextOutput.h"

namespace ipc {

namespace {

constexpr size_t kBytesPerLine = 16;

// "\n  OOOOOOOO  xx xx xx xx xx xx xx xx  xx xx ... xx  |ascii|"
std::string hexdumpLine(const uint8_t* bytes, size_t size, size_t offset) {
  char field[24];
  std::snprintf(field, sizeof field, "%08zx", offset);
  std::string line = std::string("\n  ") + field + " ";
  for (size_t i = 0; i < kBytesPerLine; ++i) {
    if (i % 8 == 0) line += ' ';
    if (i < size) {
      std::snprintf(field, sizeof field, "%02x ", bytes[i]);
      line += field;
    } else {
      line += "   ";
    }
  }
  line += " |";
  for (size_t i = 0; i < size; ++i) {
    bool printable = bytes[i] >= 0x20 && bytes[i] < 0x7F;
    line += printable ? static_cast<char>(bytes[i]) : '.';
  }
  line += '|';
  return line;
}

}  // namespace

void Parcel::print(TextOutput& to, uint32_t /*flags*/) const {
  if (error_ != OK) {
    to << "Parcel(error: " << describeStatus(error_).c_str() << ")";
    return;
  }
  to << "Parcel(" << static_cast<unsigned int>(data_.size()) << " bytes)";
  for (size_t offset = 0; offset < data_.size(); offset += kBytesPerLine) {
    size_t size = std::min(kBytesPerLine, data_.size() - offset);
    std::string line = hexdumpLine(data_.data() + offset, size, offset);
    to.write(line.data(), line.size());
  }
}

}  // namespace ipc
