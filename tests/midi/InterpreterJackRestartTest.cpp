// The interpreter's MIDI through a JACK server that goes away and comes back: while it is
// gone nothing counts as sent and the status says so; once it runs again the port is back
// with its connection and the notes flow without any command.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "InterpreterMidi.h"
#include "JackPeer.h"
#include "platform/device/BSerialPort.h"
#include "device/PseudoTerminal.h"
#include "platform/interface/RecordingAlertService.h"
#include "platform/support/Time.h"

namespace {
constexpr bigtime_t kSecond = 1000000;

// The order of ImageInterpreter::OutputStatuses.
constexpr size_t kKeyPressure = 3, kNotes = 4;

bool IsNoteOn(const JackMidiEvent& e) {
  return e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] != 0;
}
bool IsKeyPressure(const JackMidiEvent& e) { return !e.bytes.empty() && (e.bytes[0] & 0xF0) == 0xA0; }

class InterpreterWithRestartedJack : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZANVEL_MIDI_API", "jack", 1);
    server = std::make_unique<JackServer>(256, "zanvel-test-restart");
    ASSERT_TRUE(server->Up()) << "jackd -d dummy did not come up";
    reader = std::make_unique<JackMidiReader>();
    ASSERT_TRUE(reader->Ok());
    setenv(kSerialDevicesVariable, (serialLine.Path() + ":" + serialLine.Path()).c_str(), 1);
    interpreter = window.MakeInterpreter();
  }
  void TearDown() override {
    interpreter.reset();
    unsetenv(kSerialDevicesVariable);
    reader.reset();
    server.reset();
  }
  // Frames for the given time, as a camera gives them.
  void ShowFrames(bigtime_t duration) {
    Frame frame(Picture::kVertical);
    const bigtime_t end = system_time() + duration;
    ::testing::internal::CaptureStdout();  // the frame-rate lines
    while (system_time() < end) {
      interpreter->Interpret(frame.image());
      snooze(20000);
    }
    ::testing::internal::GetCapturedStdout();
  }
  OutputStatus StatusOf(size_t output) { return interpreter->OutputStatuses()[output]; }

  PseudoTerminal serialLine;
  RecordingAlertService alerts;
  ScopedAlertService alertScope{&alerts};
  InterpreterWindow window;
  std::unique_ptr<JackServer> server;
  std::unique_ptr<JackMidiReader> reader;
  std::unique_ptr<PositionedInterpreter> interpreter;
};
}  // namespace

TEST_F(InterpreterWithRestartedJack, NothingCountsAsSentWhileTheServerIsGoneAndNotesFlowWhenItIsBack) {
  ASSERT_TRUE(reader->ConnectFrom("Zanvel"));
  interpreter->SetPosition(0.5f, 0.2f, 0.5f);
  interpreter->SetSendToKDX(true);
  interpreter->SetSendNotesToMidiPort(true);
  ShowFrames(kSecond);
  ASSERT_TRUE(reader->WaitFor(3, std::chrono::seconds(5)));
  EXPECT_GT(StatusOf(kKeyPressure).sent, 0u);
  EXPECT_EQ(interpreter->MidiDeviceName(), "Zanvel");

  server->Kill();
  snooze(300000);  // what was on its way when it went is accounted for by now
  const OutputStatus pressureBefore = StatusOf(kKeyPressure);
  const OutputStatus notesBefore = StatusOf(kNotes);
  ShowFrames(2 * kSecond);
  const OutputStatus pressureGone = StatusOf(kKeyPressure);
  const OutputStatus notesGone = StatusOf(kNotes);
  EXPECT_EQ(pressureGone.sent, pressureBefore.sent) << "key pressure counted as sent to a dead server";
  EXPECT_GT(pressureGone.failed, pressureBefore.failed + 30) << "about 100 frames of three messages";
  EXPECT_EQ(notesGone.sent, notesBefore.sent) << "notes counted as sent to a dead server";
  EXPECT_GT(notesGone.failed, notesBefore.failed);
  EXPECT_EQ(interpreter->MidiDeviceName(), "none");

  // The same server name, and a reader of the same name: nobody connects anything.
  ASSERT_TRUE(server->Start()) << "jackd did not come up again";
  reader = std::make_unique<JackMidiReader>();
  ASSERT_TRUE(reader->Ok());
  const bigtime_t back = system_time();
  bool pressure = false, note = false;
  Frame frame(Picture::kVertical);
  ::testing::internal::CaptureStdout();
  while ((!pressure || !note) && system_time() - back < 8 * kSecond) {
    interpreter->Interpret(frame.image());
    snooze(20000);
    for (const auto& e : reader->Events()) {
      pressure = pressure || IsKeyPressure(e);
      note = note || IsNoteOn(e);
    }
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(pressure) << "no key pressure reached the reader after the server came back";
  EXPECT_TRUE(note) << "no note reached the reader after the server came back";
  EXPECT_EQ(interpreter->MidiDeviceName(), "Zanvel");
  EXPECT_GT(StatusOf(kKeyPressure).sent, pressureGone.sent);
  EXPECT_GT(StatusOf(kNotes).sent, notesGone.sent);
  EXPECT_EQ(alerts.CountAlerts(), 0u);
}
