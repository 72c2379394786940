// What the interpreter sends on MIDI, as its port's monitor sees it: the matched note and
// modulation wheel, the position as key pressure, the generated notes and their switches.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>

#include "InterpreterMidi.h"
#include "RecordingMidi.h"
#include "platform/device/BSerialPort.h"
#include "device/PseudoTerminal.h"
#include "platform/interface/RecordingAlertService.h"
#include "interpreter/Rhythm.h"
#include "platform/midi/BMidiPort.h"
#include "platform/support/Time.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {
// Converts system_time() microseconds to whole milliseconds, truncated to 32 bits, for comparison
// with the stamps the monitor records on each message.
uint32 NowMs() { return uint32(system_time() / 1000); }

// Without a MIDI service the port opens nothing, but its monitors still see every message.
class InterpreterMidi : public ::testing::Test {
 protected:
  void SetUp() override {
    // With "none" the port opens nothing, so construction raises its one alert; the first test
    // checks that alert.
    setenv("ZANVEL_MIDI_API", "none", 1);
    // A serial line for the LCS output, so that construction has nothing to say about it.
    setenv(kSerialDevicesVariable, (serialLine.Path() + ":" + serialLine.Path()).c_str(), 1);
    // Made after both variables are set, so construction reads them.
    interpreter = window.MakeInterpreter();
    // From here the monitor records every message the port sends; Sent() and the tests read it.
    interpreter->MidiPort()->Connect(&monitor);
  }
  void TearDown() override {
    interpreter.reset();
    unsetenv(kSerialDevicesVariable);
  }

  // Runs one frame of the picture through Interpret; the captured stdout is dropped.
  void Show(Picture picture) {
    Frame frame(picture);
    ::testing::internal::CaptureStdout();  // the frame-rate lines
    interpreter->Interpret(frame.image());
    ::testing::internal::GetCapturedStdout();
  }
  // Each SaveNextImageToMatcher call stores the next shown frame as an example, so count calls
  // store count examples, numbered on from the last one stored, as the tests' own comments count
  // them.
  void AddExamples(Picture picture, int count) {
    for (int i = 0; i < count; i++) {
      interpreter->SaveNextImageToMatcher();
      Show(picture);
    }
  }
  // Keeps only the bytes and drops the stamps, so a whole sequence can be compared with one
  // EXPECT_EQ.
  std::vector<Bytes> Sent() {
    std::vector<Bytes> sent;
    for (const auto& m : monitor.Messages()) sent.push_back(m.bytes);
    return sent;
  }

  PseudoTerminal serialLine;
  RecordingAlertService alerts;
  ScopedAlertService alertScope{&alerts};
  InterpreterWindow window;
  std::unique_ptr<PositionedInterpreter> interpreter;
  RecordingMidi monitor;
};
}  // namespace

// SetUp has run, so the alert counted here is the one the constructor raised for the unopened
// port.
TEST_F(InterpreterMidi, WithoutAServiceConstructionSaysSoOnce) {
  ASSERT_EQ(alerts.CountAlerts(), 1u);
  const AlertRequest alert = alerts.Alerts()[0];
  EXPECT_EQ(alert.title, "");
  EXPECT_EQ(alert.text.rfind("can't open ", 0), 0u) << alert.text;
  EXPECT_EQ(alert.buttons, std::vector<std::string>{"ug"});
  EXPECT_EQ(alert.type, B_INFO_ALERT);
}

// With no service every send counts as failed: one frame gives three key pressure messages, and at
// least two notes with their ends give four note messages. The notes count is a lower bound
// because the rhythm may send more before it is switched off.
TEST_F(InterpreterMidi, WithoutAServiceNothingCountsAsSentAndEverythingAsFailed) {
  interpreter->SetPosition(0.5f, 0.2f, 0.5f);
  interpreter->SetSendToKDX(true);
  interpreter->SetSendNotesToMidiPort(true);
  Show(Picture::kVertical);
  ASSERT_TRUE(monitor.WaitFor(3 + 4, 5s)) << "key pressure and two notes with their ends";
  interpreter->SetSendNotesToMidiPort(false);
  const auto statuses = interpreter->OutputStatuses();
  // Indexes into OutputStatuses; the names are asserted first, so a reordering fails there instead
  // of at the counts.
  const OutputStatus& pressure = statuses[3];
  const OutputStatus& notes = statuses[4];
  ASSERT_EQ(pressure.name, "Position to MIDI");
  ASSERT_EQ(notes.name, "Notes to MIDI");
  EXPECT_EQ(pressure.sent, 0u);
  EXPECT_EQ(pressure.failed, 3u);
  EXPECT_EQ(pressure.lastFailure, "MIDI port not open");
  EXPECT_EQ(notes.sent, 0u);
  EXPECT_GE(notes.failed, 4u);
  EXPECT_EQ(interpreter->MidiDeviceName(), "none");
}

// Clears the construction alert so that only the alert from the reopen is counted.
TEST_F(InterpreterMidi, SetMidiPortReopensAndSighsAtAFailure) {
  alerts.Clear();
  interpreter->SetMidiPort("no such port");
  // Waits for the reopen to finish before the alert and the messages are checked.
  ASSERT_TRUE(interpreter->WaitForOutputs());
  ASSERT_EQ(alerts.CountAlerts(), 1u);
  EXPECT_EQ(alerts.Alerts()[0].text, "can't open no such port");
  EXPECT_EQ(alerts.Alerts()[0].buttons, std::vector<std::string>{"sigh"});
  // Nothing keeps sounding on the device left behind: All Notes Off on every channel first.
  std::vector<Bytes> expected;
  // Controller 123 with value 0 on status 0xB0 to 0xBF, one message for each of the 16 channels.
  for (uint8_t channel = 0; channel < 16; channel++) expected.push_back({uint8_t(0xB0 | channel), 123, 0});
  // The outputs keep addressing the same port object.
  interpreter->SetSendMatchedAsNotesToMidiPort(true);
  AddExamples(Picture::kVertical, 1);
  Show(Picture::kVertical);
  // Example 0 matched gives note 32 at velocity 64; it still reaches the monitor, so the monitor
  // is still connected.
  expected.push_back({0x90, 0x20, 0x40});
  EXPECT_EQ(Sent(), expected);
}

// A match goes out as note 32 + (example mod 96) and as the modulation wheel with the example
// number: 0 gives 32 and 0, 95 gives 127 and 95, 96 gives 32 again and 96.
TEST_F(InterpreterMidi, MatchedNotesRunFrom32To127AndRepeatEvery96) {
  interpreter->SetSendMatchedAsNotesToMidiPort(true);
  interpreter->SetSendMatchedAsModwheelToMidiPort(true);
  AddExamples(Picture::kVertical, 95);   // 0 to 94
  AddExamples(Picture::kHorizontal, 1);  // 95
  AddExamples(Picture::kDiagonal, 1);    // 96
  // Frames shown while they are being stored as examples send nothing, even with both switches on.
  EXPECT_TRUE(monitor.Messages().empty()) << "storing examples sends nothing";

  const uint32 before = NowMs();
  Show(Picture::kVertical);
  // A frame that matches the same example as the frame before sends nothing new.
  Show(Picture::kVertical);  // the same match again: nothing new
  Show(Picture::kHorizontal);
  Show(Picture::kDiagonal);
  const uint32 after = NowMs();
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x90, 32, 64},
                                         {0xB0, 1, 0},
                                         {0x90, 127, 64},
                                         {0xB0, 1, 95},
                                         {0x90, 32, 64},
                                         {0xB0, 1, 96}}));
  for (const auto& m : monitor.Messages()) {
    EXPECT_GE(m.time, before) << "stamped now";
    EXPECT_LE(m.time, after);
  }
}

// The 130 vertical examples are 0 to 129 and the checker is 130; 130 mod 128 = 2 is the wheel
// value.
TEST_F(InterpreterMidi, ModulationWheelWrapsAt128) {
  interpreter->SetSendMatchedAsModwheelToMidiPort(true);
  AddExamples(Picture::kVertical, 130);
  AddExamples(Picture::kChecker, 1);  // 130
  Show(Picture::kChecker);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xB0, 1, 2}}));
}

TEST_F(InterpreterMidi, MatchedOutputsAreOffUntilSwitchedOn) {
  AddExamples(Picture::kVertical, 1);
  AddExamples(Picture::kHorizontal, 1);
  Show(Picture::kVertical);
  Show(Picture::kHorizontal);
  // Only the synth output is switched on; none of the port outputs are, so the monitor stays
  // empty.
  interpreter->SetSendMatchedAsNotesToSynth(true);  // there is no synth: nothing, no crash
  Show(Picture::kVertical);
  EXPECT_TRUE(monitor.Messages().empty());
}

// Each coordinate is scaled by 127 and truncated: x 0.5 gives 63, y 0.2 gives 25, z 1.0 gives 127.
// The coordinates go out as key pressure on the channel nibbles 2, 3 and 4, for the note given by
// the buss id, stamped 1 ms apart.
TEST_F(InterpreterMidi, PositionGoesOutAsKeyPressureOnEveryFrame) {
  interpreter->SetPosition(0.5f, 0.2f, 1.0f);
  Show(Picture::kVertical);
  EXPECT_TRUE(monitor.Messages().empty()) << "\"Position to MIDI\" starts off";

  interpreter->SetSendToKDX(true);
  interpreter->SetKDXBussId(1);
  const uint32 before = NowMs();
  Show(Picture::kVertical);
  Show(Picture::kVertical);
  const auto got = monitor.Messages();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].bytes, (Bytes{0xA2, 1, 63}));
  EXPECT_EQ(got[1].bytes, (Bytes{0xA3, 1, 25}));
  EXPECT_EQ(got[2].bytes, (Bytes{0xA4, 1, 127}));
  EXPECT_GE(got[0].time, before);
  EXPECT_EQ(got[1].time, got[0].time + 1);
  EXPECT_EQ(got[2].time, got[0].time + 2);
  EXPECT_EQ(got[3].bytes, got[0].bytes);
}

// Only the low byte of 0x0105 is used, so the note is 5. Values are scaled by 127 and masked with
// 0x7F: 1.5 gives 190 & 0x7F = 62, 2.0 gives 254 & 0x7F = 126, and -0.3 and NaN both give 0.
TEST_F(InterpreterMidi, KeyPressureWrapsAboveOneAndFloorsBelowZero) {
  interpreter->SetSendToKDX(true);
  interpreter->SetKDXBussId(0x0105);  // only the low byte is the note
  interpreter->SetPosition(1.5f, -0.3f, 2.0f);
  Show(Picture::kVertical);
  interpreter->SetPosition(1e12f, std::nanf(""), 0.999f);
  Show(Picture::kVertical);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xA2, 5, 190 & 0x7F},
                                         {0xA3, 5, 0},
                                         {0xA4, 5, 254 & 0x7F},
                                         {0xA2, 5, 0},  // 127e12 is a multiple of 128
                                         {0xA3, 5, 0},
                                         {0xA4, 5, 126}}));
}

// At x 0.5 and z 0.5 the rhythm plays note 63 on channel nibble 7 (status 0x97); RhythmNotes
// traces this mapping.
TEST_F(InterpreterMidi, NotesToMidiStartsOneThreadAndStopsItSilencingThePort) {
  interpreter->SetPosition(0.5f, 0.9f, 0.5f);
  const int idle = CountThreads();
  interpreter->SetSendNotesToMidiPort(true);
  // Switching on a second time starts no second thread.
  interpreter->SetSendNotesToMidiPort(true);
  EXPECT_EQ(CountThreads(), idle + 1);
  ASSERT_TRUE(monitor.WaitFor(2, 5s)) << "no note within five seconds";

  const bigtime_t before = system_time();
  interpreter->SetSendNotesToMidiPort(false);
  // 106380 µs is one sixteenth step at 141 beats per minute (60000 / 141 / 4 ms).
  EXPECT_LT(system_time() - before, 106380) << "stopping took more than a step";
  EXPECT_EQ(CountThreads(), idle);
  const auto got = monitor.Messages();
  // 18 = at least one note and its end, followed by the 16 All Notes Off messages.
  ASSERT_GE(got.size(), 18u);
  // The notes: channel 8, note 63, velocities 27 to 126, each followed by its end.
  size_t i = 0;
  // Stops 16 messages short of the end, which leaves the All Notes Off tail for the loop that
  // follows.
  for (; i + 16 < got.size(); i += 2) {
    EXPECT_EQ(got[i].bytes[0], 0x97);
    EXPECT_EQ(got[i].bytes[1], 63);
    EXPECT_GE(got[i].bytes[2], 27);
    EXPECT_LE(got[i].bytes[2], 126);
    EXPECT_EQ(got[i + 1].bytes, (Bytes{0x97, 63, 0}));
    // The end is a note-on with velocity 0, stamped exactly 100 ms after its note.
    EXPECT_EQ(got[i + 1].time, got[i].time + 100);
  }
  // Then All Notes Off on every channel.
  for (uint8_t channel = 0; channel < 16; channel++)
    EXPECT_EQ(got[i + channel].bytes, (Bytes{uint8_t(0xB0 | channel), 123, 0}));
  // 250 ms is more than two steps, so a note still due from the thread would show up by now.
  snooze(250000);
  EXPECT_EQ(monitor.Messages().size(), got.size()) << "a note after the switch went off";
}

// One rhythm thread serves both note outputs; it ends only when both are off.
TEST_F(InterpreterMidi, TheRhythmRunsWhileEitherNotesOutputIsOn) {
  const int idle = CountThreads();
  interpreter->SetSendNotesToSynth(true);
  EXPECT_EQ(CountThreads(), idle + 1);
  interpreter->SetSendNotesToMidiPort(true);
  interpreter->SetSendNotesToMidiPort(false);
  EXPECT_EQ(CountThreads(), idle + 1) << "the synth output still wants notes";
  interpreter->SetSendNotesToMidiPort(true);
  interpreter->SetSendNotesToSynth(false);
  EXPECT_EQ(CountThreads(), idle + 1) << "the port output still wants notes";
  interpreter->SetSendNotesToMidiPort(false);
  EXPECT_EQ(CountThreads(), idle);
}

// The rhythm on its own, connected straight to a recorder.
class RhythmNotes : public ::testing::Test {
 protected:
  // No serial line is set here; the rhythm is driven directly and the port is not used.
  void SetUp() override {
    setenv("ZANVEL_MIDI_API", "none", 1);
    interpreter = window.MakeInterpreter();
  }
  // Plays until count note-ons (and their ends) arrived.
  std::vector<RecordedMessage> Play(size_t notes) {
    // Reads the position from the interpreter at 141 beats per minute and goes straight to the
    // recorder. It waits one second per note plus two.
    Rhythm rhythm(141.0f, interpreter.get());
    rhythm.Connect(&recorder);
    rhythm.Start();
    EXPECT_TRUE(recorder.WaitFor(2 * notes, std::chrono::milliseconds(notes * 1000 + 2000)));
    rhythm.Stop();
    return recorder.Messages();
  }
  RecordingAlertService alerts;
  ScopedAlertService alertScope{&alerts};
  InterpreterWindow window;
  std::unique_ptr<PositionedInterpreter> interpreter;
  RecordingMidi recorder;
};

// Note is x * 127 truncated and the channel is z * 15 truncated, both clamped: 0.999 gives 126,
// 0.07 gives 1 (0x91), 1.2 and 1.0 give 127 and 15 (0x9F), and negatives give 0.
TEST_F(RhythmNotes, ChannelFollowsZAndNoteFollowsX) {
  struct Case {
    float x, z;
    uint8_t status, note;
  };
  for (const Case& c : {Case{0.5f, 0.5f, 0x97, 63}, Case{1.2f, 1.0f, 0x9F, 127},
                        Case{0.0f, 0.0f, 0x90, 0}, Case{-1.0f, -2.0f, 0x90, 0},
                        Case{0.999f, 0.07f, 0x91, 126}}) {
    recorder.Clear();
    interpreter->SetPosition(c.x, 0.3f, c.z);
    const auto got = Play(1);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].bytes[0], c.status) << "x " << c.x << " z " << c.z;
    EXPECT_EQ(got[0].bytes[1], c.note) << "x " << c.x << " z " << c.z;
  }
}

TEST_F(RhythmNotes, StepsAreSixteenthsAtTempo141AndNotesLast100Ms) {
  interpreter->SetPosition(0.5f, 0.0f, 0.5f);
  const auto got = Play(12);
  ASSERT_GE(got.size(), 24u);
  // The rhythm steps in sixteenths, four to a beat.
  const double step = 60000.0 / 141.0 / 4.0;  // 106.38 ms
  for (size_t i = 0; i + 1 < 24; i += 2) {
    EXPECT_EQ(got[i + 1].time, got[i].time + 100) << "note " << i / 2;
    EXPECT_EQ(got[i + 1].bytes[2], 0);
    // Rests leave whole steps out; a note always falls on a step (stamps truncate).
    const double steps = (got[i].time - got[0].time) / step;
    // Stamps are whole milliseconds, so a note may lie up to about 1.5 ms from its step; the
    // tolerance is that 1.5 ms expressed in steps.
    EXPECT_NEAR(steps, std::round(steps), 1.5 / step) << "note " << i / 2;
    // The stamp is the moment it was sprayed, not later.
    EXPECT_LE(bigtime_t(got[i].time) * 1000, got[i].received);
  }
}

namespace {
// The clock of a machine that has been up for 20 days.
bigtime_t LongUptime() {
  // Adds 20 days (1,728,000,000,000 µs) to the monotonic clock, so millisecond stamps start near
  // 1.728e9.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return bigtime_t(20) * 86400 * 1000000 + bigtime_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace

TEST_F(RhythmNotes, KeepsTimeOnAMachineThatHasBeenUpForWeeks) {
  interpreter->SetPosition(0.5f, 0.0f, 0.5f);
  // Replaces system_time() for the rhythm; nullptr restores the real clock. This happens before
  // the first ASSERT, so a failed assertion does not leave the long clock in place.
  set_system_time_source(LongUptime);
  const auto got = Play(6);
  set_system_time_source(nullptr);
  ASSERT_GE(got.size(), 12u);
  const double step = 60000.0 / 141.0 / 4.0;
  for (size_t i = 0; i + 1 < 12; i += 2) {
    EXPECT_EQ(got[i + 1].time, got[i].time + 100);
    const double steps = (got[i].time - got[0].time) / step;
    EXPECT_NEAR(steps, std::round(steps), 1.5 / step) << "note " << i / 2;
  }
}
