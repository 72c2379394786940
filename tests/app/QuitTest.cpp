// Quitting the real program past what could hold it: a start-up alert of the window version
// that waits for a click nobody gives (no MIDI service, no second serial line, as on most
// kiosks), and a quit slowed down by a large autosave that a second signal must cut short
// without leaving a temporary file behind.

#include <gtest/gtest.h>

#include <lo/lo.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "../peers/TempFolder.h"
#include "ChildProcess.h"
#include "session/SessionFile.h"

namespace {

using namespace std::chrono_literals;

const std::string kZanvel = ZANVEL_BINARY;
const std::string kSend = ZANVEL_SEND;
const std::string kSignature = "application/x-vnd.morl-Zanvel";

bool StartsWith(const std::string& line, const std::string& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

// The first alert of a start without a MIDI service, as standard error shows it.
bool IsMidiAlert(const std::string& line) {
  return StartsWith(line, "alert \"\": can't open Zanvel (no MIDI service)");
}

// The fields of `stat` as zanvel-send --wait-reply prints them; empty when no answer came.
std::map<std::string, std::string> LocalStatus() {
  ChildProcess send({kSend, "--timeout", "5000", "--wait-reply", kSignature, "stat"});
  std::map<std::string, std::string> fields;
  if (!send.WaitForExit(30s) || send.ExitCode() != 0 || send.Lines().size() != 1)
    return fields;
  std::istringstream words(send.Lines()[0]);
  std::string word;
  words >> word;
  if (word != "STAT")
    return fields;
  // Values are single words or quoted strings with blanks.
  std::string rest;
  std::getline(words, rest);
  for (size_t at = 0; at < rest.size();) {
    while (at < rest.size() && rest[at] == ' ') at++;
    const size_t eq = rest.find('=', at);
    if (eq == std::string::npos) break;
    const std::string name = rest.substr(at, eq - at);
    size_t end = eq + 1;
    if (end < rest.size() && rest[end] == '"') {
      end = rest.find('"', end + 1);
      end = end == std::string::npos ? rest.size() : end + 1;
    } else {
      end = std::min(rest.find(' ', end), rest.size());
    }
    fields[name] = rest.substr(eq + 1, end - eq - 1);
    at = end;
  }
  return fields;
}

// A session of `count` examples of noise at width x height, which do not compress: saving it
// takes a while.
void WriteSession(const std::string& path, int count, int width, int height) {
  Session session;
  session.analysisWidth = width;
  session.analysisHeight = height;
  std::mt19937 noise(7);
  for (int i = 0; i < count; i++) {
    SessionExample example;
    example.picture.width = width;
    example.picture.height = height;
    example.picture.pixels.resize(size_t(width) * size_t(height) * 4);
    for (size_t p = 0; p < example.picture.pixels.size(); p++)
      example.picture.pixels[p] = (p % 4 == 3) ? 0 : uint8_t(noise());
    example.histogram.assign(size_t(session.numBins), 0.25f);
    example.histogram[size_t(i % session.numBins)] = 1.0f;
    session.examples.push_back(std::move(example));
  }
  std::string why;
  ASSERT_TRUE(SaveSessionFile(path, session, &why)) << why;
}

// A UDP port nobody uses at this moment.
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

// Sends /zanvel/stat from a port of its own; true when /zanvel/status came back to it.
bool OscStatusAnswered(int zanvelPort, std::chrono::milliseconds timeout) {
  lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
  lo_address zanvel = lo_address_new("127.0.0.1", std::to_string(zanvelPort).c_str());
  bool answered = false;
  lo_server_add_method(
      server, "/zanvel/status", nullptr,
      [](const char*, const char*, lo_arg**, int, lo_message, void* flag) {
        *static_cast<bool*>(flag) = true;
        return 0;
      },
      &answered);
  lo_message message = lo_message_new();
  lo_send_message_from(zanvel, server, "/zanvel/stat", message);
  lo_message_free(message);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!answered && std::chrono::steady_clock::now() < deadline)
    lo_server_recv_noblock(server, 100);
  lo_address_free(zanvel);
  lo_server_free(server);
  return answered;
}

class QuitRun : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ZANVEL_MIDI_API", "none", 1);
    setenv("ZANVEL_SERIAL_DEVICES", "", 1);
    // No launch may find a real program, and nothing is written into the user's folders.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      const std::string path = fHome / name;
      std::filesystem::create_directories(path);
      setenv(name, path.c_str(), 1);
    }
    setenv("XDG_DATA_DIRS", (fHome / "none").c_str(), 1);
    fAutosave = std::string(getenv("XDG_STATE_HOME")) + "/zanvel/last.zanvel";
  }

  // The window version, on the test pattern, waiting on its first start-up alert.
  std::unique_ptr<ChildProcess> StartOnAlert(const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {kZanvel, "--size", "80x60", "--video", "test"};
    argv.insert(argv.end(), more.begin(), more.end());
    auto zanvel = std::make_unique<ChildProcess>(argv, ChildOptions{true, 0});
    EXPECT_TRUE(zanvel->Started());
    EXPECT_TRUE(zanvel->WaitForErrorLines(IsMidiAlert, 1, 30s)) << "the start-up alert did not say it waits";
    return zanvel;
  }

  // Waits until the process has a file open in the autosave's folder: the new autosave
  // being written.
  bool WaitForWriting(ChildProcess& zanvel, std::chrono::seconds timeout) const {
    const std::string folder = std::filesystem::path(fAutosave).parent_path().string() + "/";
    const std::string fds = "/proc/" + std::to_string(zanvel.Pid()) + "/fd";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && zanvel.Running()) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && StartsWith(target, folder))
          return true;
      }
      std::this_thread::sleep_for(200us);
    }
    return false;
  }

  // Temporary files of autosaves beside the autosave.
  std::vector<std::string> LeftOver() const {
    std::vector<std::string> found;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(fAutosave).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (StartsWith(name, "last.zanvel."))
        found.push_back(name);
    }
    return found;
  }

  PrivateRuntimeFolder fRuntime;
  TempFolder fHome;
  TempFolder fFiles;
  std::string fAutosave;
};

TEST_F(QuitRun, SignalsAndAnotherProgramsQuitEndAStartUpAlertsWaitAndAutosave) {
  const std::string trained = fFiles / "trained.zanvel";
  WriteSession(trained, 2, 80, 60);
  for (const std::string way : {"SIGTERM", "SIGINT", "_QRQ"}) {
    SCOPED_TRACE(way);
    std::filesystem::remove(fAutosave);
    auto zanvel = StartOnAlert({"--session", trained});
    if (way == "_QRQ")
      EXPECT_EQ(SendCommand(kSend, kSignature, {"_QRQ"}), 0);
    else
      zanvel->Signal(way == "SIGTERM" ? SIGTERM : SIGINT);
    ASSERT_TRUE(zanvel->WaitForExit(15s)) << way << " did not end Zanvel while the alert waited";
    EXPECT_EQ(zanvel->ExitCode(), 0);
    EXPECT_EQ(zanvel->CountLines([](const std::string& l) { return l == "Zanvel::~Zanvel - EXIT"; }), 1u);
    // The rest of the start-up did not wait either; its next alert only left its line.
    EXPECT_EQ(zanvel->CountErrorLines([](const std::string& l) {
      return StartsWith(l, "alert \"\": can't open the second serial port") && l.find("quitting") != std::string::npos;
    }), 1u);
    // The session it ran with is the autosave now, as after any quit.
    Session saved;
    std::string why;
    ASSERT_TRUE(LoadSessionFile(fAutosave, &saved, &why)) << why;
    EXPECT_EQ(saved.examples.size(), 2u);
  }
}

TEST_F(QuitRun, StatusIsAnsweredWhileAStartUpAlertWaits) {
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  auto zanvel = StartOnAlert({"--osc-port", std::to_string(port)});
  std::map<std::string, std::string> status = LocalStatus();
  ASSERT_FALSE(status.empty()) << "no answer to stat while the alert waits";
  EXPECT_EQ(status["alert"], "\"can't open Zanvel (no MIDI service)\"");
  EXPECT_EQ(status["width"], "80");
  EXPECT_EQ(status["examples"], "0");
  EXPECT_EQ(status["fps"], "0.0") << "frames flowed before the click";
  EXPECT_EQ(status["midi"], "\"none\"");
  EXPECT_TRUE(OscStatusAnswered(port, 5s)) << "no OSC answer to stat while the alert waits";
  zanvel->Signal(SIGTERM);
  EXPECT_TRUE(zanvel->WaitForExit(15s));
}

TEST_F(QuitRun, ASecondSignalEndsASlowQuitAtOnceAndLeavesNoTemporaryFile) {
  // Sixty pictures of noise at 320x240: the autosave at the quit writes 18 MB.
  const std::string large = fFiles / "large.zanvel";
  WriteSession(large, 60, 320, 240);
  for (int second : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(second == SIGTERM ? "SIGTERM twice" : "SIGTERM, then SIGINT");
    std::filesystem::remove(fAutosave);
    ChildProcess zanvel({kZanvel, "--headless", "--video", "test", "--session", large}, ChildOptions{true, 0});
    ASSERT_TRUE(zanvel.WaitForErrorLines([](const std::string& l) { return l.find("loaded (60 examples") != std::string::npos; },
                                         1, 60s));
    zanvel.Signal(SIGTERM);
    // The second signal while the autosave is being written.
    ASSERT_TRUE(WaitForWriting(zanvel, 60s)) << "no autosave was seen being written";
    zanvel.Signal(second);
    EXPECT_TRUE(zanvel.WaitForExit(2s)) << "the second signal did not end the quit at once";
    ASSERT_TRUE(zanvel.WaitForExit(60s));
    EXPECT_EQ(zanvel.TermSignal(), second) << "exit status " << zanvel.ExitCode();
    EXPECT_EQ(LeftOver(), std::vector<std::string>{}) << "a temporary file of the autosave stayed";
  }
}

}  // namespace
