// `service` end to end: the real binary against a real service-manager and
// sample-services host on a socket of their own. "echo" answers with the
// exact bytes it received, so each call to it states the data parcel in full.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "ipc/Parcel.h"
#include "ipc/TextOutput.h"
#include "process_guard.h"

namespace {

using testsupport::ChildProcess;
using Words = std::vector<std::string>;

const std::string kUsage =
    "Usage: service [-h|-?]\n"
    "       service list\n"
    "       service check SERVICE\n"
    "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

// Runs build/bin/service against `socket`; `mergeError` sends standard
// error into standard output, to check the order of the two. `replyTimeout`
// (IPC_REPLY_TIMEOUT_MS), when set, bounds each wait for the manager.
testsupport::RunResult runService(const Words& arguments, const std::string& socket, bool mergeError = false,
                                  testsupport::milliseconds replyTimeout = {}) {
  Words command = testsupport::wrappedCommand(testsupport::binaryPath("service"));
  if (mergeError) command.insert(command.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
  command.insert(command.end(), arguments.begin(), arguments.end());
  testsupport::Environment environment{{"SERVICE_MANAGER_SOCKET", socket}};
  if (replyTimeout.count() > 0) environment["IPC_REPLY_TIMEOUT_MS"] = std::to_string(replyTimeout.count());
  return testsupport::runToEnd(command, environment);
}

struct RunCase {
  Words arguments;
  std::string out, err;
  int status = 0;
  bool mergeError = false;
};

void expectEach(const std::string& socket, const std::vector<RunCase>& cases,
                testsupport::milliseconds replyTimeout = {}) {
  for (const RunCase& c : cases) {
    std::string trace = "service";
    for (const std::string& word : c.arguments) trace += " [" + word + "]";
    SCOPED_TRACE(trace);
    const testsupport::RunResult result = runService(c.arguments, socket, c.mergeError, replyTimeout);
    EXPECT_TRUE(result.exited && !result.signaled);
    EXPECT_EQ(result.code, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// "Result: " and the reply as Parcel::print shows it.
std::string printed(const ipc::Parcel& reply) {
  ipc::StringTextOutput text;
  text << "Result: ";
  reply.print(text, 0);
  return text.str() + "\n";
}

// Expected parcel contents from the documented wire format, not from the
// platform's Parcel: little-endian int32s; a String16 is its unit count,
// the units and a zero unit, padded to 4 bytes; an absent string is the
// int32 -1; a null binder is kind 0, handle 0.
struct Bytes {
  std::vector<uint8_t> bytes;
  Bytes& i32(int32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(uint32_t(value) >> shift));
    return *this;
  }
  Bytes& str(const std::u16string& text) {
    i32(static_cast<int32_t>(text.size()));
    for (char16_t unit : text + u'\0') {
      bytes.insert(bytes.end(), {uint8_t(unit), uint8_t(unit >> 8)});
    }
    bytes.resize((bytes.size() + 3) / 4 * 4);
    return *this;
  }
  Bytes& nullable(const std::u16string& text) { return text.empty() ? i32(-1) : str(text); }
  Bytes& nullBinder() { return i32(0).i32(0); }
  // An intent record: action, data, type, launchFlags, component, 0, -1
  // (an empty text here stands for an absent string).
  Bytes& intent(const std::u16string& action = u"", const std::u16string& data = u"", const std::u16string& type = u"",
                int32_t launchFlags = 0, const std::u16string& component = u"") {
    nullable(action).nullable(data).nullable(type).i32(launchFlags);
    return nullable(component).i32(0).i32(-1);
  }
  std::string printed() const {
    ipc::Parcel parcel;
    if (parcel.setData(bytes.data(), bytes.size()) != ipc::OK) return "<more than a parcel holds>";
    return ::printed(parcel);
  }
};

// Every data parcel to "echo" begins with its interface token.
Bytes toEcho() { return Bytes().str(u"demo.IEcho"); }

// `service call echo 7 ARGUMENTS...`: the result shows `sent`; an argument
// error `err` still sends, then ends with status 10 and the usage text.
RunCase echo(Words arguments, const Bytes& sent, const std::string& err = "") {
  arguments.insert(arguments.begin(), {"call", "echo", "7"});
  return {arguments, sent.printed() + (err.empty() ? "" : kUsage), err, err.empty() ? 0 : 10};
}

// A service manager and sample-services with 11 extra services (14 in
// all), shared by the tests of the suite.
class ServiceTool : public testing::Test {
 protected:
  struct Platform {
    Platform() {
      const std::map<std::string, std::string> environment{{"SERVICE_MANAGER_SOCKET", socket}};
      manager = std::make_unique<ChildProcess>(Words{testsupport::binaryPath("service-manager")}, environment);
      // Its socket's file exists a moment before it accepts connections.
      if (!manager->waitForError("listening on"))
        throw std::runtime_error("no service-manager: " + manager->standardError());
      host = std::make_unique<ChildProcess>(Words{testsupport::binaryPath("sample-services"), "--extra", "11"},
                                            environment);
      if (!testsupport::eventually(
              [&] { return runService({"list"}, socket).out.rfind("Found 14 services:\n", 0) == 0; }))
        throw std::runtime_error("sample-services did not register: " + host->standardError());
    }
    ~Platform() {
      host->stop();
      manager->stop();  // which removes its socket
    }
    testsupport::TempDir directory;
    const std::string socket = directory.file("manager.socket");
    std::unique_ptr<ChildProcess> manager, host;
  };
  static void SetUpTestSuite() { platform = std::make_unique<Platform>(); }
  static void TearDownTestSuite() { platform.reset(); }
  void SetUp() override { ASSERT_NE(platform, nullptr) << "the platform did not start"; }
  static std::unique_ptr<Platform> platform;
};
std::unique_ptr<ServiceTool::Platform> ServiceTool::platform;

TEST_F(ServiceTool, OptionsCommandsCheckAndCallOperands) {
  const std::string badOption = testsupport::binaryPath("service") + ": invalid option -- 'x'\n";
  expectEach(platform->socket, {{{}, kUsage, "", 0},
                                {{"-h"}, kUsage, "", 0},
                                // An option with a command: only the usage text.
                                {{"-h", "list"}, kUsage, "", 0},
                                {{"-?", "check", "echo"}, kUsage, "", 0},
                                {{"-x", "list"}, kUsage, badOption, 0},  // getopt's diagnostic
                                {{"--", "check", "echo"}, "Service echo: found\n", "", 0},
                                {{"LIST"}, kUsage, "service: Unknown command LIST\n", 10},
                                {{""}, kUsage, "service: Unknown command \n", 10},
                                {{"check"}, kUsage, "service: No service specified for check\n", 10},
                                {{"check", "echo"}, "Service echo: found\n", "", 0},
                                {{"check", "mute"}, "Service mute: found\n", "", 0},
                                {{"check", "ECHO"}, "Service ECHO: not found\n", "", 0},
                                // Words after the command word are operands, never options; the
                                // name is printed as it stands.
                                {{"check", "-h"}, "Service -h: not found\n", "", 0},
                                {{"check", "b\xFF"}, "Service b\xFF: not found\n", "", 0},
                                {{"call"}, kUsage, "service: No service specified for call\n", 10},
                                {{"call", "echo"}, kUsage, "service: No code specified for call\n", 10},
                                // Status 10 without the usage text; the argument words are not read.
                                {{"call", "nosuch", "1", "bogus"}, "", "service: Service nosuch does not exist\n", 10},
                                {{"call", "mute", "1", "i32", "5"}, "", "service: Service mute does not exist\n", 10}});
}

// Indexes run unpadded past one digit, in the manager's order; "mute"
// answers no descriptor; words after "list" change nothing.
TEST_F(ServiceTool, ListShowsEveryServiceWithIndexAndDescriptor) {
  std::string out = "Found 14 services:\n0\tcalc: [demo.ICalculator]\n1\techo: [demo.IEcho]\n";
  const char* extras[] = {"0", "1", "10", "2", "3", "4", "5", "6", "7", "8", "9"};
  for (int i = 0; i < 11; ++i) {
    out += std::to_string(i + 2) + "\textra-" + extras[i] + ": [demo.IExtra]\n";
  }
  expectEach(platform->socket, {{{"list", "-h"}, out + "13\tmute: []\n", "", 0}});
}

TEST_F(ServiceTool, CallSendsExactlyThisDataParcel) {
  std::string categories = "categories=";
  for (int i = 0; i < 40; ++i) categories += "c" + std::to_string(i) + ",";
  const std::string order = "service: unknown option bogus\n" + toEcho().i32(1).printed() + kUsage;
  expectEach(platform->socket,
             {echo({"i32", "-5", "i32", "12abc", "i32", "0x10", "i32", "4294967295"},
                   toEcho().i32(-5).i32(12).i32(0).i32(INT32_MAX)),
              // An empty word is an empty string, not an absent one.
              echo({"s16", "hello", "s16", "", "s16", "-h"}, toEcho().str(u"hello").str(u"").str(u"-h")),
              // Invalid UTF-8 becomes U+FFFD, as String16 converts it.
              echo({"s16", "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "s16", "a\xFF\xC3"},
                   toEcho().str(u"h\u00E9\u20AC\U0001F600").str(u"a\uFFFD\uFFFD")),
              echo({"null", "null"}, toEcho().nullBinder().nullBinder()),
              echo({"intent"}, toEcho().intent()),
              echo({"intent", "action=VIEW", "data=d", "type=t/p", "launchFlags=3", "component=c"},
                   toEcho().intent(u"VIEW", u"d", u"t/p", 3, u"c")),
              // Keys are case-sensitive, a later key word wins, and one without a
              // value leaves the field absent (launchFlags 0).
              echo({"intent", "action=A", "type=T", "action=B", "Action=C", "type", "launchFlags=5", "launchFlags"},
                   toEcho().intent(u"B")),
              // Forty categories are accepted and none is carried.
              echo({"intent", categories, "type=\xE2\x82"}, toEcho().intent(u"", u"", u"\uFFFD")),
              // The intent reads every following word with a key: "i32", "5" too.
              echo({"i32", "1", "intent", "action=A", "i32", "5"}, toEcho().i32(1).intent(u"A")),
              // Argument errors: the parcel goes out as built so far.
              echo({"intent", "action=A", ""}, toEcho().intent(u"A"), "service: unknown option \n"),
              echo({"S16", "x"}, toEcho(), "service: unknown option S16\n"),
              echo({"s16", "x", "i32"}, toEcho().str(u"x"), "service: no integer supplied for 'i32'\n"),
              echo({"null", "s16"}, toEcho().nullBinder(), "service: no string supplied for 's16'\n"),
              // The error line comes before the result and the usage text.
              {{"call", "echo", "7", "i32", "1", "bogus", "i32", "2"}, order, "", 10, true}});
}

// "calc" adds two int32 under code 1 and refuses every other code; its
// failure is printed as the result, and the status stays 0.
TEST_F(ServiceTool, CallCalcUnderTheCodeAsRead) {
  ipc::Parcel refused;
  refused.setError(ipc::UNKNOWN_TRANSACTION);
  const auto calc = [](const char* code, const std::string& out) {
    return RunCase{{"call", "calc", code, "i32", "20", "i32", "22"}, out, "", 0};
  };
  const std::string sum = Bytes().i32(42).printed();
  expectEach(platform->socket,
             {calc("1", sum), calc("1abc", sum), calc("0x1", printed(refused)), calc("-1", printed(refused))});
}

// Arguments that do not all fit in one parcel: nothing is sent half-written;
// the result shows why, and the run ends as any call does.
TEST_F(ServiceTool, CallWithMoreThanAParcelHoldsSendsNothing) {
  Words arguments{"call", "echo", "1"};
  for (int i = 0; i < 5; ++i) arguments.insert(arguments.end(), {"s16", std::string(130000, 'x')});
  arguments.insert(arguments.end(), {"i32", "7"});
  ipc::Parcel tooLarge;
  tooLarge.setError(ipc::TOO_LARGE);
  expectEach(platform->socket, {{arguments, printed(tooLarge), "", 0}});
}

const std::string kNoManager = "service: Unable to get default service manager!\n";

// Without a reachable manager nothing else happens, even for -h.
TEST(ServiceWithoutManager, OneLineAndStatus20) {
  testsupport::TempDir nowhere;
  expectEach(nowhere.file("no.socket"), {{{"-h"}, "", kNoManager, 20}, {{"call", "echo", "1"}, "", kNoManager, 20}});
}

// A socket that takes connections for a manager that does not serve them,
// as the init system's does while the manager it started is hung or
// stopped: the connection succeeds, and only the first question finds
// out. A forked copy of this process serves it in one of these ways.
enum class Silence {
  kNeverAccepts,  // listens, nobody accepts: the request waits in the queue
  kNeverAnswers,  // accepts and reads, never replies
  kHangsUp,       // accepts and closes at once
  kGarbage,       // answers with bytes that are no frame
};

class SilentManager {
 public:
  SilentManager(const std::string& path, Silence silence) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0)
      throw std::runtime_error("cannot listen on " + path);
    if (silence == Silence::kNeverAccepts) return;
    pid_ = testsupport::forkTiedCopy();
    if (pid_ < 0) throw std::runtime_error("cannot fork the silent manager");
    if (pid_ > 0) return;
    for (int fd; (fd = accept(listener_, nullptr, nullptr)) >= 0;) {
      char request[512];
      if (silence == Silence::kHangsUp || recv(fd, request, sizeof request, 0) <= 0) {
        close(fd);
      } else if (silence == Silence::kGarbage) {
        const std::string garbage(16, 'Z');
        (void)send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
      }  // else: held open, unanswered, until this copy is killed
    }
    _exit(0);
  }
  ~SilentManager() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(listener_);
  }
  SilentManager(const SilentManager&) = delete;
  SilentManager& operator=(const SilentManager&) = delete;

 private:
  int listener_ = -1;
  pid_t pid_ = -1;
};

// Every command that asks the manager fails as if none could be reached:
// never an empty list or "not found", nothing on standard output. An
// option or a usage error asks nothing and stays as it is.
TEST(ServiceWithoutManager, ASocketWithoutAServingManagerIsNoManager) {
  const struct {
    const char* what;
    Silence silence;
  } silences[] = {{"never accepts", Silence::kNeverAccepts},
                  {"never answers", Silence::kNeverAnswers},
                  {"hangs up", Silence::kHangsUp},
                  {"answers garbage", Silence::kGarbage}};
  for (const auto& silence : silences) {
    SCOPED_TRACE(silence.what);
    testsupport::TempDir directory;
    const std::string socket = directory.file("manager.socket");
    SilentManager manager(socket, silence.silence);
    expectEach(socket,
               {{{"check", "echo"}, "", kNoManager, 20},
                {{"list"}, "", kNoManager, 20},
                {{"call", "echo", "1", "i32", "5"}, "", kNoManager, 20},
                {{"-h", "list"}, kUsage, "", 0},
                {{"call", "echo"}, kUsage, "service: No code specified for call\n", 10}},
               testsupport::scaled(testsupport::milliseconds(300)));
  }
}

}  // namespace
