// What the socket-level fuzz targets share: a server's event loop running
// on a thread of the fuzzer's own process, and one client connection per
// input that sends the input's bytes and collects everything the server
// answers until it closes the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Frame.h"
#include "support/check.h"

namespace fuzzsupport {

// A directory of its own under $TMPDIR (or /tmp) for sockets; aborts when
// none can be made. It is left behind: the fuzzer ends with exit().
std::string makeTemporaryDirectory(const char* prefix);

// Runs `loop` on a detached thread for the rest of the process.
void runInBackground(std::function<void()> loop);

// Connects to `address` (a path or "@abstract"), retrying for up to five
// seconds while the server is still starting; aborts when it cannot.
int connectWhenReady(const std::string& address);

// Writes `size` bytes on `fd`, then shuts down the writing side and reads
// until the peer closes (or resets) the connection; reads and writes
// interleave, so a server that stops reading until its replies are taken
// cannot deadlock the exchange. Closes `fd`. Aborts when the server neither
// answers nor closes within ten seconds: a hang is a finding too.
std::vector<uint8_t> exchange(int fd, const uint8_t* data, size_t size);

// Cuts `bytes` into whole frames, in order, up to the first malformed
// header or incomplete frame.
std::vector<ipc::wire::Frame> wholeFrames(const uint8_t* bytes, size_t size);

// Cuts a server's answer into frames; a finding when the answer is anything
// but a sequence of whole, well-formed frames.
std::vector<ipc::wire::Frame> answerFrames(const std::vector<uint8_t>& answer);

}  // namespace fuzzsupport
