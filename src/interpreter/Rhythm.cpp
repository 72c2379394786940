#include "interpreter/Rhythm.h"

#include <algorithm>
#include <cmath>

#include "interpreter/ImageInterpreter.h"
#include "platform/midi/BMidiPort.h"
#include "platform/support/Time.h"

namespace {
double NowMs() { return double(system_time() / 1000); }

// Truncates to the millisecond stamp; the stamp wraps with the platform's clock.
uint32 Stamp(double ms) { return uint32(uint64_t(ms)); }

// How often a standing transport is looked at.
constexpr double kTransportPollMs = 10;
// How long before a step's stamp the transport is read a last time: before the port hands
// the note to the service, which takes it early to place it on its frame.
constexpr bigtime_t kTransportLead = 25000;
// A step whose stamp passed by more than this is skipped rather than played off the grid.
constexpr bigtime_t kTransportLate = 2000;
}  // namespace

Rhythm::Rhythm(float tempo, ImageInterpreter* interpreter)
    : fNextTime(0), fPeriod(60000.0 / tempo), fTempo(tempo), fInterpreter(interpreter) {
  fPeriod = fPeriod * 0.25;
  fNextTime = NowMs() + fPeriod;
}

Rhythm::~Rhythm() { Stop(); }

void Rhythm::SetTempo(float tempo) {
  if (!(tempo > 0)) return;
  fTempo.store(tempo);
  fPeriod.store(60000.0 / tempo * 0.25);
}

float Rhythm::Tempo() const { return fTempo.load(); }

uint32 Rhythm::Draw() { return (fRandom() >> 16) & 255; }

void Rhythm::Run() {
  float position[3] = {0, 0, 0};
  fNextTime = NowMs() + fPeriod;
  fOnGrid = false;
  fLastStep = -1;
  fNoteEnd = 0;
  while (WaitForStep()) {
    // About 98 steps in 256 are rests.
    if (Draw() / 255.0 > 0.618) continue;

    fInterpreter->GetCurrentValues(position);
    const float c = position[2] * 15.0f + 1.0f;
    const uchar channel = c > 16 ? 16 : c > 1 ? uchar(c) : 1;
    const float p = position[0] * 127.0f;
    const uchar note = p > 127 ? 127 : p > 0 ? uchar(p) : 0;
    const uchar velocity = uchar(fRandom() % 100 + 27);

    SprayNoteOn(channel, note, velocity, Stamp(fStepTime));
    // A note lasts 100 ms, or one step when the steps are shorter.
    const double end = std::min(fStepTime + 100.0, fStepTime + fStepLength);
    SprayNoteOn(channel, note, 0, Stamp(end));
    fSent.fetch_add(2, std::memory_order_relaxed);
    fChannel = channel;
    fNote = note;
    fNoteStart = fStepTime;
    fNoteEnd = end;
  }
}

bool Rhythm::WaitForStep() {
  while (KeepRunning()) {
    MidiTransport transport;
    if (fFollow.load(std::memory_order_relaxed) && fTransport != nullptr &&
        fTransport->Transport(&transport) && transport.hasBeats) {
      if (!transport.rolling) {
        Rest();
        SnoozeUntil(Stamp(NowMs() + kTransportPollMs));
        continue;
      }
      if (TransportStep(transport)) return KeepRunning();
      continue;
    }
    // Its own clock; coming off the grid it starts from the step it was at.
    if (fOnGrid) {
      fOnGrid = false;
      fLastStep = -1;
      fNextTime = std::max(fStepTime + fStepLength, NowMs());
    }
    SnoozeUntil(Stamp(fNextTime));
    if (!KeepRunning()) return false;
    fStepTime = fNextTime;
    fStepLength = fPeriod.load();
    fNextTime += fStepLength;
    return true;
  }
  return false;
}

bool Rhythm::TransportStep(const MidiTransport& transport) {
  const double ticks = transport.AbsoluteTicks();
  const double sixteenth = transport.SixteenthTicks();
  const double nominal = transport.beatsPerMinute * transport.ticksPerBeat / 60e6;
  // The master's own pace: a master that counts whole ticks per cycle runs a little off the
  // tempo it publishes, and its bar, beat and tick are the grid.
  if (fRateTime == 0 || transport.time < fRateTime) {
    fRate = 0;
    fRateTicks = ticks;
    fRateTime = transport.time;
  } else if (transport.time - fRateTime >= 200000) {
    const double measured = (ticks - fRateTicks) / double(transport.time - fRateTime);
    // Far from the tempo it publishes, the transport moved or changed: measure afresh. (A
    // server on a busy machine may run its cycles well behind the clock.)
    fRate = measured > 0.5 * nominal && measured < 2.0 * nominal ? measured : 0;
    fRateTicks = ticks;
    fRateTime = transport.time;
  }
  if (fRate <= 0) {
    // Until the master's pace is known the grid is not: a step now would be guessed.
    SnoozeUntil(Stamp(NowMs() + kTransportPollMs));
    return false;
  }
  const double rate = fRate;

  const bigtime_t now = system_time();
  const double ticksNow = ticks + rate * double(now - transport.time);
  double step = std::floor(ticksNow / sixteenth) + 1;
  // Already played or skipped, unless the transport moved back.
  if (fLastStep >= 0 && step <= fLastStep && step > fLastStep - 4) step = fLastStep + 1;
  // The note must reach the readers on the step: it is stamped that much earlier.
  const bigtime_t latency = fTransport->Latency();
  const double at = double(transport.time) + (step * sixteenth - ticks) / rate - double(latency);
  if (double(now) < at - double(kTransportLead)) {
    SnoozeUntil(Stamp((at - double(kTransportLead)) / 1000.0));
    return false;
  }
  fLastStep = step;
  if (double(now) > at + double(kTransportLate)) return false;
  fOnGrid = true;
  fStepTime = std::round(at / 1000.0);
  fStepLength = sixteenth / rate / 1000.0;
  return true;
}

void Rhythm::Rest() {
  fLastStep = -1;
  fRateTime = 0;
  const double now = NowMs();
  if (fNoteEnd > now) {
    // After its start, which may still lie ahead.
    SprayNoteOn(fChannel, fNote, 0, Stamp(std::max(now, fNoteStart)));
    fSent.fetch_add(1, std::memory_order_relaxed);
  }
  fNoteEnd = 0;
  if (fOnGrid) {
    fStepTime = now;
    fStepLength = 0;
  }
}
