#pragma once
// The counters of an output that plays into the MIDI port: what the port's service took,
// what it never got, and what the full queue refused, from the output's own tally.

#include "interpreter/Output.h"
#include "platform/midi/BMidiPort.h"

inline OutputStatus MidiOutputStatus(OutputStatus status, const MidiTally& tally, const BMidiPort& port) {
  status.sent += tally.CountSent();
  status.dropped += tally.CountDropped();
  status.failed += tally.CountFailed();
  if (status.failed > 0 && status.lastFailure.empty())
    status.lastFailure = port.PortName() == nullptr ? "MIDI port not open"
                         : !port.ServiceAlive()     ? "MIDI service gone"
                                                    : "MIDI service refused it";
  return status;
}
