// The generated notes following the JACK transport: jack_transport is the timebase master at
// 120 beats per minute; a JACK MIDI reader checks that the notes land on the transport's
// sixteenth grid, stop with every note ended when the transport stops, and come back on the
// grid when it rolls again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "InterpreterMidi.h"
#include "JackPeer.h"
#include "platform/device/BSerialPort.h"
#include "device/PseudoTerminal.h"
#include "platform/interface/RecordingAlertService.h"
#include "platform/support/Time.h"

using namespace std::chrono_literals;

namespace {
bool IsNoteOn(const JackMidiEvent& e) {
  return e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] != 0;
}
bool IsNoteOff(const JackMidiEvent& e) {
  const uint8_t type = e.bytes.empty() ? 0 : e.bytes[0] & 0xF0;
  return e.bytes.size() == 3 && (type == 0x80 || (type == 0x90 && e.bytes[2] == 0));
}

std::vector<JackMidiEvent> NoteOns(const std::vector<JackMidiEvent>& events, bigtime_t after = 0) {
  std::vector<JackMidiEvent> notes;
  for (const auto& e : events)
    if (IsNoteOn(e) && e.time > after) notes.push_back(e);
  return notes;
}

// The notes' distances from the grid. On a quiet machine nearly all land within a
// millisecond (make bench measures it); a machine loaded to the full runs the dummy server's
// cycles late and moves notes by a period or more. The median still tells notes that follow
// the grid from notes on a clock of their own, which fall anywhere in the 125 ms of a step
// (a median of about 30 ms).
void ExpectOnTheGrid(const std::vector<JackMidiEvent>& notes, const char* when) {
  ASSERT_GE(notes.size(), 6u) << when;
  std::vector<double> off;
  for (const auto& e : notes) {
    ASSERT_TRUE(e.transport.hasBeats && e.transport.rolling) << when;
    off.push_back(std::abs(e.transport.FromSixteenth()));
  }
  std::sort(off.begin(), off.end());
  EXPECT_LE(off[off.size() / 2], 15.0) << when << ": the median note is that many ms off the grid";
}

class RhythmFollowingJack : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZANVEL_MIDI_API", "jack", 1);
    server = std::make_unique<JackServer>();
    ASSERT_TRUE(server->Up()) << "jackd -d dummy did not come up";
    reader = std::make_unique<JackMidiReader>();
    ASSERT_TRUE(reader->Ok());
    setenv(kSerialDevicesVariable, (serialLine.Path() + ":" + serialLine.Path()).c_str(), 1);
    interpreter = window.MakeInterpreter();
    ASSERT_TRUE(reader->ConnectFrom("Zanvel"));
    master = std::make_unique<JackTransportMaster>();
    ASSERT_TRUE(master->Ok()) << "jack_transport did not start";
    master->Command("tempo 120");
  }
  void TearDown() override {
    interpreter.reset();
    master.reset();
    unsetenv(kSerialDevicesVariable);
    reader.reset();
    server.reset();
  }

  PseudoTerminal serialLine;
  RecordingAlertService alerts;
  ScopedAlertService alertScope{&alerts};
  InterpreterWindow window;
  std::unique_ptr<JackServer> server;
  std::unique_ptr<JackMidiReader> reader;
  std::unique_ptr<JackTransportMaster> master;
  std::unique_ptr<PositionedInterpreter> interpreter;
};
}  // namespace

TEST_F(RhythmFollowingJack, NotesLandOnTheGridStopWithTheTransportAndResumeOnIt) {
  interpreter->SetPosition(0.5f, 0.2f, 0.5f);
  interpreter->SetFollowTransport(true);
  master->Command("play");
  // Before jack_transport is master the rhythm rightly keeps its own clock.
  ASSERT_TRUE(reader->WaitForRollingBeats(10s)) << "jack_transport published no bar, beat and tick";
  interpreter->SetSendNotesToMidiPort(true);
  // About 5 notes a second at 120 beats per minute.
  ASSERT_TRUE(reader->WaitFor(2 * 14, 10s));
  ExpectOnTheGrid(NoteOns(reader->Events()), "rolling");

  master->Command("stop");
  const bigtime_t stopped = system_time();
  snooze(800000);
  // A command takes jack_transport a cycle or two; a note stamped just before may still come.
  EXPECT_TRUE(NoteOns(reader->Events(), stopped + 150000).empty()) << "notes went on after the stop";
  std::map<int, bool> sounding;
  for (const auto& e : reader->Events()) {
    const int key = (e.bytes[0] & 0x0F) * 128 + e.bytes[1];
    if (IsNoteOn(e)) sounding[key] = true;
    if (IsNoteOff(e)) sounding[key] = false;
  }
  for (const auto& [key, on] : sounding) EXPECT_FALSE(on) << "note " << key % 128 << " left on";

  const bigtime_t resumed = system_time();
  master->Command("play");
  ASSERT_TRUE(reader->WaitForRollingBeats(10s));
  const bigtime_t deadline = resumed + 10000000;
  while (NoteOns(reader->Events(), resumed).size() < 10 && system_time() < deadline) snooze(50000);
  ExpectOnTheGrid(NoteOns(reader->Events(), resumed), "rolling again");
  interpreter->SetSendNotesToMidiPort(false);
}
