/*
 * Sends the position to the shared MIDI port as three key-pressure messages per frame, each
 * recorded in the tally the port handed out at construction.
 */
#include "interpreter/KeyPressure.h"

#include <cmath>

#include "interpreter/MidiStatus.h"
#include "platform/support/Time.h"

KeyPressure::KeyPressure(BMidiPort& port) : Output("Position to MIDI"), fPort(port), fTally(port.NewTally()) {}

OutputStatus KeyPressure::Status() const { return MidiOutputStatus(Output::Status(), fTally, fPort); }

uchar KeyPressure::Pressure(float value) {
  const double p = 127.0 * double(value);
  // Negative and NaN values fail the first test and infinities fail the second, so both give 0.
  if (!(p >= 0) || !std::isfinite(p)) return 0;
  // For example 0.5 gives 63.5, truncated to 63, while 1.5 gives 190, which wraps to 62.
  return uchar(std::fmod(std::trunc(p), 128.0));
}

void KeyPressure::Offer(const float position[3], FrameTimes times) {
  if (!IsOn()) return;
  const uchar note = uchar(fBussId.load(std::memory_order_relaxed) & 0xFF);
  const uint32 now = uint32(system_time() / 1000);
  // The tally counts each message's fate.
  for (int i = 0; i < 3; i++)
    fPort.Post(uint8(0xA0 | (2 + i)), note, Pressure(position[i]), now + uint32(i), &fTally, times.arrival);
}
