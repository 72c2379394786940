// One owner per signature, with real processes started at the same moment: receivers
// (zanvel-listen) by the hundred, and two whole Zanvels.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../peers/TempFolder.h"
#include "ChildProcess.h"
#include "platform/app/BMessenger.h"
#include "platform/app/MessageFolder.h"

namespace {

using namespace std::chrono_literals;

const std::string kListen = ZANVEL_LISTEN;
const std::string kSend = ZANVEL_SEND;
const std::string kZanvel = ZANVEL_BINARY;

bool Contains(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// Waits until at most `count` of the processes still run; their number then.
size_t WaitUntilRunning(std::vector<std::unique_ptr<ChildProcess>>& processes, size_t count,
                        std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t running = 0;
    for (auto& process : processes) running += process->Running() ? 1 : 0;
    if (running <= count || std::chrono::steady_clock::now() > deadline) return running;
    std::this_thread::sleep_for(2ms);
  }
}

}  // namespace

// A receiver that loses the race must never take the socket of one that is half-way through
// registering, and whoever quits must leave the other reachable.
TEST(Registration, OfReceiversStartedTogetherExactlyOneHoldsTheSignatureAndStaysReachable) {
  PrivateRuntimeFolder runtime;
  const std::string signature = "application/x-vnd.zanvel-race";
  constexpr int kTrials = 150;
  constexpr size_t kTogether = 4;
  int doubleOwners = 0, unreachable = 0, leftBehind = 0;
  std::string socketPath, error;
  ASSERT_EQ(socket_path_for(signature, &socketPath, &error), B_OK) << error;

  for (int trial = 0; trial < kTrials; trial++) {
    std::vector<std::unique_ptr<ChildProcess>> receivers;
    for (size_t i = 0; i < kTogether; i++)
      receivers.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{kListen, signature},
                                                         ChildOptions{true, 0}));
    // The others give up at once; a second owner would stay.
    const size_t running = WaitUntilRunning(receivers, 1, 3s);
    ASSERT_GE(running, 1u) << "trial " << trial << ": nobody registered";
    if (running > 1) doubleOwners++;
    for (auto& receiver : receivers) {
      if (!receiver->Running()) {
        ASSERT_TRUE(receiver->WaitForExit(5s));
        EXPECT_EQ(receiver->ExitCode(), 1) << "a receiver that could not register says so by its status";
      }
    }

    // Whoever quits first, the one left must still be found under the signature.
    ChildProcess* survivor = nullptr;
    for (auto& receiver : receivers)
      if (receiver->Running()) survivor = receiver.get();
    for (auto& receiver : receivers) {
      if (receiver.get() != survivor && receiver->Running()) {
        receiver->Signal(SIGTERM);
        receiver->WaitForExit(5s);
      }
    }
    ASSERT_NE(survivor, nullptr);
    const std::string line = "test n=" + std::to_string(trial);
    const int sent = SendCommand(kSend, signature, {"test", "n:int32=" + std::to_string(trial)}, 2000);
    if (sent != 0 || !survivor->WaitForLines([&](const std::string& l) { return l == line; }, 1, 5s))
      unreachable++;

    survivor->Signal(SIGTERM);
    ASSERT_TRUE(survivor->WaitForExit(5s));
    struct stat st;
    if (lstat(socketPath.c_str(), &st) == 0) leftBehind++;
  }
  EXPECT_EQ(doubleOwners, 0) << "trials in which two receivers held the signature";
  EXPECT_EQ(unreachable, 0) << "trials after which the signature's owner could not be reached";
  EXPECT_EQ(leftBehind, 0) << "trials after which the socket stayed behind";
}

// Zanvel's own signature is how other programs reach it: a second one says where the first is
// and ends, whichever of the two started a moment earlier.
TEST(Registration, ASecondZanvelSaysZanvelRunsAndEndsWithAFailure) {
  PrivateRuntimeFolder runtime;
  TempFolder home;
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  setenv("XDG_DATA_DIRS", (home / "none").c_str(), 1);
  setenv("ZANVEL_MIDI_API", "none", 1);
  setenv("ZANVEL_SERIAL_DEVICES", "", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const std::string signature = "application/x-vnd.morl-Zanvel";
  const std::vector<std::string> argv = {kZanvel, "--headless", "--size", "80x60", "--video", "test"};

  for (int trial = 0; trial < 3; trial++) {
    std::vector<std::unique_ptr<ChildProcess>> zanvels;
    zanvels.push_back(std::make_unique<ChildProcess>(argv, ChildOptions{true, 0}));
    zanvels.push_back(std::make_unique<ChildProcess>(argv, ChildOptions{true, 0}));
    ASSERT_EQ(WaitUntilRunning(zanvels, 1, 30s), 1u) << "trial " << trial << ": two Zanvels run";
    ChildProcess* second = zanvels[0]->Running() ? zanvels[1].get() : zanvels[0].get();
    ChildProcess* first = second == zanvels[0].get() ? zanvels[1].get() : zanvels[0].get();
    ASSERT_TRUE(second->WaitForExit(10s));
    EXPECT_NE(second->ExitCode(), 0);
    EXPECT_EQ(second->CountErrorLines([&](const std::string& l) {
      return Contains(l, "Zanvel already runs") && Contains(l, "zanvel-send " + signature);
    }), 1u);
    EXPECT_EQ(second->CountLines([](const std::string& l) { return l == "SetUpNodes OK!"; }), 0u)
        << "the second one went on to start its video";

    ASSERT_EQ(SendCommand(kSend, signature, {"_QRQ"}), 0) << "the first Zanvel is not reachable";
    ASSERT_TRUE(first->WaitForExit(30s));
    EXPECT_EQ(first->ExitCode(), 0);
  }
}
