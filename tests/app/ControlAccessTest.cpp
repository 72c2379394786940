// Who may control the real program from outside, and what a command may make it touch: OSC
// only from the allowed senders (real UDP peers bound to chosen local addresses), no document
// type launched as if it were a program (GIO with a private desktop), and the LCS output only
// on the serial lines Zanvel lists, each given back its terminal settings (pseudo-terminals).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "../peers/TempFolder.h"
#include "ChildProcess.h"
#include "SerialLines.h"

namespace {

using namespace std::chrono_literals;

// kZanvel is the program under test, which Start launches; kSend is the sender that both Send and
// LocalStatus run.
const std::string kZanvel = ZANVEL_BINARY;
const std::string kSend = ZANVEL_SEND;
// Every command sent by Send and LocalStatus is addressed to this signature.
const std::string kSignature = "application/x-vnd.morl-Zanvel";

bool Contains(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }
// Matches lines that end in " fps" and have something before it. The size check keeps compare in
// range: "30 fps" (6 characters) matches, while " fps" alone (4 characters) does not.
bool Fps(const std::string& l) { return l.size() > 4 && l.compare(l.size() - 4, 4, " fps") == 0; }

// Returns the sender's exit status, or -1 if it did not start or did not end within 30 seconds.
// The tests require 0.
int Send(const std::vector<std::string>& words) { return SendCommand(kSend, kSignature, words); }

// Runs the sender with --wait-reply and expects exactly one output line of space-separated
// name=value words. For example, "examples=1 osc_refused=2" gives {examples: "1", osc_refused:
// "2"}. A timeout, a nonzero exit or any other number of lines gives an empty map.
std::map<std::string, std::string> LocalStatus() {
  ChildProcess send({kSend, "--timeout", "10000", "--wait-reply", kSignature, "stat"});
  std::map<std::string, std::string> fields;
  if (!send.WaitForExit(30s) || send.ExitCode() != 0 || send.Lines().size() != 1)
    return fields;
  std::istringstream words(send.Lines()[0]);
  std::string word;
  while (words >> word) {
    // Splits at the first '=', so a value may itself hold '=' ("a=b=c" gives key "a", value
    // "b=c"). Words with no '=' are skipped.
    const size_t eq = word.find('=');
    if (eq != std::string::npos)
      fields[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return fields;
}

// Polls the status every 200 ms for up to 30 s until done accepts a non-empty map. It returns the
// last status read even if done never held, so callers check the field again for a readable
// failure. done takes a non-const map so its predicate can use operator[], which inserts "" for a
// missing name.
std::map<std::string, std::string> WaitForStatus(const std::function<bool(std::map<std::string, std::string>&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::map<std::string, std::string> status;
  do {
    status = LocalStatus();
    if (!status.empty() && done(status))
      break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return status;
}

// Binds loopback with port 0 so the kernel picks a free port, reads that port back with
// getsockname, then closes the socket. Returns 0 if bind or getsockname fails, which the test
// asserts against.
int FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// A local address of this machine outside the loopback ranges, or "" (then that case is not
// tried).
std::string NonLoopbackAddress(int family) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return "";
  std::string found;
  // The found.empty() test in the loop condition stops the walk at the first matching address.
  for (ifaddrs* entry = all; entry != nullptr && found.empty(); entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
    inet_ntop(family, bytes, text, sizeof text);
    const std::string address = text;
    // rfind(prefix, 0) == 0 is a prefix test, so every 127.x address is skipped.
    if (family == AF_INET && address.rfind("127.", 0) != 0) found = address;
    // Skips ::1 and fe80 link-local addresses. Binding a link-local address would need an
    // interface scope, which OscPeer never sets.
    if (family == AF_INET6 && address != "::1" && address.rfind("fe80", 0) != 0) found = address;
  }
  freeifaddrs(all);
  return found;
}

// An OSC controller whose datagrams leave from a chosen local address; it hears what comes
// back to that address and port.
class OscPeer {
 public:
  OscPeer(const std::string& from, const std::string& zanvelHost, int zanvelPort) {
    const int family = from.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    fFd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage local{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&local);
      v4->sin_family = AF_INET;
      fOk = inet_pton(AF_INET, from.c_str(), &v4->sin_addr) == 1;
      length = sizeof *v4;
      auto* to = reinterpret_cast<sockaddr_in*>(&fZanvel);
      to->sin_family = AF_INET;
      to->sin_port = htons(uint16_t(zanvelPort));
      fOk = fOk && inet_pton(AF_INET, zanvelHost.c_str(), &to->sin_addr) == 1;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
      v6->sin6_family = AF_INET6;
      fOk = inet_pton(AF_INET6, from.c_str(), &v6->sin6_addr) == 1;
      length = sizeof *v6;
      auto* to = reinterpret_cast<sockaddr_in6*>(&fZanvel);
      to->sin6_family = AF_INET6;
      to->sin6_port = htons(uint16_t(zanvelPort));
      fOk = fOk && inet_pton(AF_INET6, zanvelHost.c_str(), &to->sin6_addr) == 1;
    }
    fZanvelLength = length;
    // The local address keeps port 0, so the kernel picks the source port; replies come back to it
    // and Receive reads them. Binding distinct 127.x addresses is what lets one machine pose as an
    // allowed sender and a refused one.
    fOk = fOk && fFd >= 0 && bind(fFd, reinterpret_cast<sockaddr*>(&local), length) == 0;
  }
  ~OscPeer() {
    if (fFd >= 0) close(fFd);
  }
  bool Ok() const { return fOk; }

  // Builds an OSC message with no arguments, serialises it with liblo and sends it as a single
  // datagram. The serialised buffer is released with free before the message itself is freed.
  void Send(const char* path) {
    lo_message message = lo_message_new();
    size_t size = 0;
    void* bytes = lo_message_serialise(message, path, nullptr, &size);
    sendto(fFd, bytes, size, 0, reinterpret_cast<sockaddr*>(&fZanvel), fZanvelLength);
    free(bytes);
    lo_message_free(message);
  }

  // The path of the next OSC message that arrives within the timeout, or "".
  std::string Receive(std::chrono::milliseconds timeout) {
    pollfd entry{fFd, POLLIN, 0};
    // A timeout or a poll error gives "", which the tests read as "nothing came back".
    if (poll(&entry, 1, int(timeout.count())) <= 0) return "";
    char buffer[65536];
    const ssize_t got = recv(fFd, buffer, sizeof buffer, 0);
    if (got <= 0) return "";
    const char* path = lo_get_path(buffer, got);
    // A datagram whose path liblo cannot read still gives "?", so an answer is never mistaken for
    // silence.
    return path != nullptr ? path : "?";
  }

 private:
  int fFd = -1;
  bool fOk = false;
  // The program's OSC address, filled in by the constructor; fZanvelLength is the size of that
  // family's sockaddr.
  sockaddr_storage fZanvel{};
  socklen_t fZanvelLength = 0;
};

// A desktop of its own: one program that declares a document type and one that declares an
// application signature; each, when started, leaves a file behind.
class ControlAccess : public ::testing::Test {
 protected:
  // Clears the display and bus variables, turns MIDI off and empties the serial device list. It
  // points every XDG home into fHome and the system data and config dirs at a folder never
  // created, so the two handlers declared below are the only ones that exist.
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("ZANVEL_MIDI_API", "none", 1);
    setenv("ZANVEL_SERIAL_DEVICES", "", 1);
    // Each subfolder is named after its variable, which is why the mimeapps path below is built as
    // "XDG_CONFIG_HOME/mimeapps.list".
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      std::filesystem::create_directories(fHome / name);
      setenv(name, (fHome / name).c_str(), 1);
    }
    setenv("XDG_DATA_DIRS", (fHome / "none").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (fHome / "none").c_str(), 1);
    std::filesystem::create_directories(fHome / "XDG_DATA_HOME/applications");
    std::ofstream mimeapps(fHome / "XDG_CONFIG_HOME/mimeapps.list");
    mimeapps << "[Default Applications]\n";
    Declare("text-editor", "text/plain", mimeapps);
    Declare("receiver", "application/x-vnd.zanvel-test-receiver", mimeapps);
  }

  // Writes a script that touches <name>.started, a desktop entry that runs it for the given type,
  // and a default mapping for that type. WasStarted(name) turns true only if something launched
  // that handler.
  void Declare(const std::string& name, const std::string& type, std::ofstream& mimeapps) {
    const std::string script = fHome / ("start-" + name);
    std::ofstream(script) << "#!/bin/sh\ntouch '" << Started(name) << "'\n";
    // The launcher must be able to execute the script.
    chmod(script.c_str(), 0700);
    std::ofstream(fHome / ("XDG_DATA_HOME/applications/zanvel-test-" + name + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << script << "\nMimeType=" << type
        << ";\nNoDisplay=true\n";
    mimeapps << type << "=zanvel-test-" << name << ".desktop\n";
  }
  std::string Started(const std::string& name) const { return fHome / (name + ".started"); }
  bool WasStarted(const std::string& name) const { return std::filesystem::exists(Started(name)); }

  // Starts the program headless on the test video source with standard error collected, then waits
  // for three fps lines before commands are sent. The process is returned even on timeout. It is
  // held by unique_ptr because ChildProcess's reader threads capture this, so it cannot be moved.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {kZanvel, "--headless", "--size", "80x60", "--video", "test"};
    argv.insert(argv.end(), more.begin(), more.end());
    auto zanvel = std::make_unique<ChildProcess>(argv, ChildOptions{true, 0});
    EXPECT_TRUE(zanvel->WaitForLines(Fps, 3, 60s)) << "frames are not analysed";
    return zanvel;
  }
  // An ASSERT failing here returns only from Quit; the test itself goes on.
  static void Quit(ChildProcess& zanvel) {
    ASSERT_EQ(Send({"_QRQ"}), 0);
    ASSERT_TRUE(zanvel.WaitForExit(30s));
    EXPECT_EQ(zanvel.ExitCode(), 0);
  }

  PrivateRuntimeFolder fRuntime;
  TempFolder fHome;
};

}  // namespace

TEST_F(ControlAccess, OscFromSendersOutsideTheAllowListIsDroppedCountedAndNeverAnswered) {
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  {
    // Only 127.0.0.2 may command; the rest of this machine, 127.0.0.1 included, may not.
    auto zanvel = Start({"--osc-port", std::to_string(port), "--osc-allow", "127.0.0.2"});
    OscPeer stranger("127.0.0.1", "127.0.0.1", port);
    OscPeer allowed("127.0.0.2", "127.0.0.1", port);
    ASSERT_TRUE(stranger.Ok() && allowed.Ok());
    // Two datagrams from the stranger: osc_refused must reach 2, yet the error output must hold a
    // single line for that sender.
    stranger.Send("/zanvel/addi");
    stranger.Send("/zanvel/stat");
    EXPECT_EQ(stranger.Receive(3s), "") << "a sender that is not allowed got the status";
    std::map<std::string, std::string> status = WaitForStatus([](auto& s) { return s["osc_refused"] == "2"; });
    EXPECT_EQ(status["osc_refused"], "2");
    EXPECT_EQ(status["examples"], "0") << "a command from a sender that is not allowed ran";
    EXPECT_EQ(zanvel->CountErrorLines([](const std::string& l) {
      return Contains(l, "OSC from 127.0.0.1 dropped") && Contains(l, "--osc-allow");
    }), 1u) << "one line says so, not one per datagram";

    allowed.Send("/zanvel/addi");
    status = WaitForStatus([](auto& s) { return s["examples"] == "1"; });
    EXPECT_EQ(status["examples"], "1");
    allowed.Send("/zanvel/stat");
    EXPECT_EQ(allowed.Receive(20s), "/zanvel/status");
    Quit(*zanvel);
  }
  {
    // By default: this machine's loopback addresses, IPv4 (also as seen by an IPv6 socket)
    // and IPv6, and nobody else.
    const bool withIpv6 = OscPeer("::1", "::1", port).Ok();
    // withIpv6 comes from a throwaway peer that probes whether ::1 can be bound. With IPv6 the
    // program binds "::", and IPv4 arrives through that socket as well; otherwise it binds
    // 0.0.0.0. The port is the one freed when the first program quit.
    auto zanvel = Start({"--osc-port", std::to_string(port), "--osc-bind", withIpv6 ? "::" : "0.0.0.0"});
    if (withIpv6) {
      OscPeer v6("::1", "::1", port);
      v6.Send("/zanvel/stat");
      EXPECT_EQ(v6.Receive(20s), "/zanvel/status");
    }
    OscPeer v4("127.0.0.3", "127.0.0.1", port);
    ASSERT_TRUE(v4.Ok());
    v4.Send("/zanvel/stat");
    EXPECT_EQ(v4.Receive(20s), "/zanvel/status");
    int strangers = 0;
    for (int family : {AF_INET, AF_INET6}) {
      // An outside IPv6 address is skipped when there is no IPv6 loopback, because the program
      // then listens on IPv4 only.
      const std::string address = family == AF_INET6 && !withIpv6 ? "" : NonLoopbackAddress(family);
      if (address.empty()) continue;
      // Sending to its own address makes the datagram reach the program with a local but
      // non-loopback source.
      OscPeer outside(address, address, port);
      ASSERT_TRUE(outside.Ok()) << address;
      outside.Send("/zanvel/addi");
      outside.Send("/zanvel/stat");
      EXPECT_EQ(outside.Receive(3s), "") << address << " is not this machine's loopback";
      // Each family with an outside address adds two refused datagrams. With one IPv4 and one IPv6
      // address, strangers is 4; with none it stays 0, and only examples=0 is really checked.
      strangers += 2;
    }
    std::map<std::string, std::string> status =
        WaitForStatus([&](auto& s) { return s["osc_refused"] == std::to_string(strangers); });
    EXPECT_EQ(status["osc_refused"], std::to_string(strangers));
    EXPECT_EQ(status["examples"], "0");
    Quit(*zanvel);
  }
}

TEST_F(ControlAccess, OnlyApplicationSignaturesAreLaunchedHoweverTheTargetIsSet) {
  auto zanvel = Start();
  // A document type as the position target and as the matched target: the desktop would open
  // its text editor for it.
  ASSERT_EQ(Send({"stas", "source:string=text/plain"}), 0);
  ASSERT_EQ(Send({"ptta", "source:bool=true"}), 0);
  // The upper-case type checks that the refusal does not depend on letter case.
  ASSERT_EQ(Send({"smas", "source:string=TEXT/PLAIN"}), 0);
  ASSERT_EQ(Send({"mtta", "source:bool=true"}), 0);
  auto launchAlert = [](const std::string& type) {
    return [type](const std::string& l) { return Contains(l, "Problem launching target app") && Contains(l, type); };
  };
  EXPECT_TRUE(zanvel->WaitForErrorLines(launchAlert("text/plain"), 1, 30s));
  EXPECT_TRUE(zanvel->WaitForErrorLines(launchAlert("TEXT/PLAIN"), 1, 30s));
  EXPECT_FALSE(WasStarted("text-editor")) << "a document type started the desktop's program for it";

  // A program's signature is launched as ever.
  ASSERT_EQ(Send({"stas", "source:string=application/x-vnd.zanvel-test-receiver"}), 0);
  ASSERT_EQ(Send({"ptta", "source:bool=true"}), 0);
  // The launch is awaited for up to 300 × 20 ms = 6 s, since the script's file appears only once
  // it has run.
  for (int i = 0; i < 300 && !WasStarted("receiver"); i++)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(WasStarted("receiver"));
  EXPECT_FALSE(WasStarted("text-editor"));
  Quit(*zanvel);
}

namespace {

// Compares the four flag words and the output speed only; control characters and input speed are
// not compared.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

termios SettingsOf(int controller) {
  termios settings{};
  EXPECT_EQ(tcgetattr(controller, &settings), 0);
  return settings;
}

// Everything the controller end has received so far (waits a moment for more).
size_t Drain(int controller) {
  size_t total = 0;
  char buffer[4096];
  for (;;) {
    pollfd entry{controller, POLLIN, 0};
    if (poll(&entry, 1, 300) <= 0) break;
    const ssize_t got = read(controller, buffer, sizeof buffer);
    if (got <= 0) break;
    total += size_t(got);
  }
  return total;
}

}  // namespace

TEST_F(ControlAccess, TheLcsOutputTakesOnlyListedLinesAndLeavesEachAsItWas) {
  SerialLines listed(2);
  SerialLines unlisted(1);
  ASSERT_TRUE(listed.Ok() && unlisted.Ok());
  // Export is the only step that sets the listed lines apart from the unlisted one.
  listed.Export();
  // Captured before the program starts, to compare once it has let each line go.
  const termios before0 = SettingsOf(listed.Master(0));
  const termios before1 = SettingsOf(listed.Master(1));
  const termios beforeUnlisted = SettingsOf(unlisted.Master(0));

  auto zanvel = Start();
  // The program is expected to open the second listed line by itself.
  std::map<std::string, std::string> status = WaitForStatus([&](auto& s) { return Contains(s["serial"], listed.Name(1)); });
  ASSERT_TRUE(Contains(status["serial"], listed.Name(1))) << "the second listed line is not open";
  EXPECT_GT(Drain(listed.Master(1)), 0u) << "the controller was not greeted";

  // Another terminal of the user's, by path and by the name it has in /dev.
  const std::string bare = unlisted.Name(0).substr(5);
  ASSERT_EQ(Send({"lcsp", "port:string=" + unlisted.Name(0)}), 0);
  ASSERT_EQ(Send({"lcsp", "port:string=" + bare}), 0);
  // Only the refusal naming the bare form is awaited.
  EXPECT_TRUE(zanvel->WaitForErrorLines([&](const std::string& l) {
    return Contains(l, "\"" + bare + "\" refused") && Contains(l, "ZANVEL_SERIAL_DEVICES");
  }, 1, 20s));
  EXPECT_EQ(Drain(unlisted.Master(0)), 0u) << "an unlisted terminal was written to";
  EXPECT_TRUE(SameSettings(SettingsOf(unlisted.Master(0)), beforeUnlisted));
  EXPECT_TRUE(Contains(LocalStatus()["serial"], listed.Name(1))) << "a refused choice closed the line in use";

  // Moving to the first listed line hands the second back as it was; so does quitting.
  ASSERT_EQ(Send({"lcsp", "port:string=" + listed.Name(0)}), 0);
  status = WaitForStatus([&](auto& s) { return Contains(s["serial"], listed.Name(0)); });
  EXPECT_TRUE(Contains(status["serial"], listed.Name(0)));
  EXPECT_GT(Drain(listed.Master(0)), 0u);
  // The line now open differs from its earlier settings, while the line just left must match
  // before1 again.
  EXPECT_FALSE(SameSettings(SettingsOf(listed.Master(0)), before0)) << "the open line runs raw";
  EXPECT_TRUE(SameSettings(SettingsOf(listed.Master(1)), before1)) << "the line left keeps Zanvel's settings";
  Quit(*zanvel);
  // Quitting must hand the first listed line back as it was, too.
  EXPECT_TRUE(SameSettings(SettingsOf(listed.Master(0)), before0)) << "the line keeps Zanvel's settings after it quit";
}
