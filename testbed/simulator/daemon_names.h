// Names under which the simulated daemon is reached and which it calls.
// They mirror what the pairing agent expects of the real daemon.
#pragma once

namespace simulator {

constexpr const char* kBusName = "org.tarrim";
constexpr const char* kManagerPath = "/";
constexpr const char* kManagerInterface = "org.tarrim.Manager";
constexpr const char* kAdapterName = "hci0";
constexpr const char* kAdapterPath = "/org/tarrim/hci0";
constexpr const char* kAdapterInterface = "org.tarrim.Adapter";
constexpr const char* kAgentInterface = "org.tarrim.Agent";
constexpr const char* kDefaultDevicePath = "/org/tarrim/hci0/dev_00_11_22_33_44_55";

constexpr const char* kErrorNoSuchAdapter = "org.tarrim.Error.NoSuchAdapter";
constexpr const char* kErrorInvalidArguments = "org.tarrim.Error.InvalidArguments";
constexpr const char* kErrorDoesNotExist = "org.tarrim.Error.DoesNotExist";
constexpr const char* kErrorFailed = "org.tarrim.Error.Failed";

}  // namespace simulator
