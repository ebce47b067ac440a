// The yardstick for the agent's round trip: a plain libdbus server that
// answers RequestPasskey(object path) with one uint32 and nothing else.
// It runs as a child process of the benchmark (the benchmark re-executes
// itself with --bare-server) on the bus in DBUS_SYSTEM_BUS_ADDRESS.
#pragma once

namespace agentbench {

constexpr const char* kBareServerFlag = "--bare-server";
constexpr const char* kBareServerPath = "/bench/bare";
constexpr unsigned kBarePasskey = 123456;

// Serves until SIGTERM or the bus goes away; returns the exit status.
int runBareServer();

}  // namespace agentbench
