#pragma once
// Where a MIDI service's transport stands, as its timebase master publishes it.

#include "platform/support/Status.h"

struct MidiTransport {
  bool rolling = false;
  // A timebase master publishes bar, beat and tick; without one only rolling is known.
  bool hasBeats = false;
  int32 bar = 1;    // from 1
  int32 beat = 1;   // from 1, within the bar
  int32 tick = 0;   // within the beat
  double ticksPerBeat = 1920;
  float beatsPerBar = 4;
  float beatType = 4;  // the note value of a beat: 4 a quarter
  double beatsPerMinute = 120;
  // system_time() of the moment these values describe (the start of the service's cycle).
  bigtime_t time = 0;

  // Ticks since the start of bar 1.
  double AbsoluteTicks() const {
    return ((double(bar) - 1) * double(beatsPerBar) + (beat - 1)) * ticksPerBeat + tick;
  }
  // Ticks in a sixteenth note.
  double SixteenthTicks() const { return ticksPerBeat * double(beatType) / 16.0; }
};
