// Names of the Bluetooth daemon's bus interface as this agent uses them:
// the daemon's well-known bus name, its manager and adapter interfaces and
// methods, the agent interface that the daemon calls on us, and the error
// name of a refusal. Kept in one place so the driver, the request handler
// and the termination watch cannot drift apart.
#pragma once

// The daemon owns this well-known name on the system bus; every call the
// agent makes is addressed to it.
constexpr char DAEMON_BUS_NAME[] = "org.tarrim";

// The manager object: finds adapters.
constexpr char MANAGER_PATH[] = "/";
constexpr char MANAGER_INTERFACE[] = "org.tarrim.Manager";
constexpr char DEFAULT_ADAPTER_METHOD[] = "DefaultAdapter";
constexpr char FIND_ADAPTER_METHOD[] = "FindAdapter";

// An adapter object: announces and withdraws agents.
constexpr char ADAPTER_INTERFACE[] = "org.tarrim.Adapter";
constexpr char REGISTER_AGENT_METHOD[] = "RegisterAgent";
constexpr char CREATE_PAIRED_DEVICE_METHOD[] = "CreatePairedDevice";
constexpr char UNREGISTER_AGENT_METHOD[] = "UnregisterAgent";

// The interface the agent object serves, and its six methods.
constexpr char AGENT_INTERFACE[] = "org.tarrim.Agent";
constexpr char REQUEST_PIN_CODE_METHOD[] = "RequestPinCode";
constexpr char REQUEST_PASSKEY_METHOD[] = "RequestPasskey";
constexpr char REQUEST_CONFIRMATION_METHOD[] = "RequestConfirmation";
constexpr char AUTHORIZE_METHOD[] = "Authorize";
constexpr char CANCEL_METHOD[] = "Cancel";
constexpr char RELEASE_METHOD[] = "Release";

// A refused request is answered with this error and an empty message text.
constexpr char REJECTED_ERROR[] = "org.tarrim.Error.Rejected";

// The bus's own signal that tells when the daemon's name loses its owner.
constexpr char BUS_INTERFACE[] = "org.freedesktop.DBus";
constexpr char NAME_OWNER_CHANGED_SIGNAL[] = "NameOwnerChanged";

// Defaults of the command line.
constexpr char DEFAULT_AGENT_PATH_FORMAT[] = "/org/tarrim/agent_%d";
constexpr char DEFAULT_CAPABILITY[] = "DisplayYesNo";
