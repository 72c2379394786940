/*
 * Turns the matched example's index into a note for the synthesizer and the MIDI port, and into a
 * modulation-wheel value, each behind its own switch; port messages are recorded in the tally
 * taken from the port.
 */
#include "interpreter/MatchedMidi.h"

#include "interpreter/MidiStatus.h"
#include "platform/midi/BMidiSynth.h"
#include "platform/support/Time.h"

namespace {
uint32 MidiNow() { return uint32(system_time() / 1000); }
}  // namespace

MatchedMidi::MatchedMidi(BMidiPort& port) : Output("Note to MIDI"), fPort(port), fTally(port.NewTally()) {}

OutputStatus MatchedMidi::Status() const { return MidiOutputStatus(Output::Status(), fTally, fPort); }

bool MatchedMidi::IsOn() const {
  return fNoteToPort.load(std::memory_order_relaxed) || fModwheelToPort.load(std::memory_order_relaxed) ||
         fNoteToSynth.load(std::memory_order_relaxed);
}

void MatchedMidi::Offer(int32 matched, FrameTimes times) {
  // For non-negative indices this folds the index into 32..127, so index 100 gives 100 % 96 + 32 =
  // 36.
  const uchar note = uchar(matched % 96 + 32);
  if (fNoteToSynth.load(std::memory_order_relaxed) && fSynth) fSynth->NoteOn(1, note, 64, MidiNow());
  if (fNoteToPort.load(std::memory_order_relaxed)) fPort.Post(0x90, note, 64, MidiNow(), &fTally, times.arrival);
  if (fModwheelToPort.load(std::memory_order_relaxed))
    fPort.Post(0xB0, 1, uchar(matched % 128), MidiNow(), &fTally, times.arrival);
}
