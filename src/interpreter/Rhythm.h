#pragma once
// The generated notes: sixteenth notes, each step a random rest or a note whose pitch follows
// the position's x and whose channel follows its z. The steps come from the rhythm's own
// tempo, or, while it follows the transport and a timebase master publishes bar, beat and
// tick, from the transport's beat grid: it then takes the master's tempo, rests while the
// transport stands and resumes on the grid when it rolls.
//
// Threads: made, started, stopped and deleted on the application's thread (by the
// interpreter); SetTempo and SetFollowTransport from any thread. Run runs on the rhythm's
// own thread; it reads the position only through ImageInterpreter::GetCurrentValues (which
// takes the interpreter's state lock briefly), the transport only through the port's
// Transport (which never waits), and touches nothing else of the interpreter. Whoever stops
// it must not hold that lock.

#include <atomic>
#include <random>

#include "platform/midi/BMidi.h"
#include "platform/midi/MidiTransport.h"

class BMidiPort;
class ImageInterpreter;

class Rhythm : public BMidi {
 public:
  // tempo in beats per minute; a step is a sixteenth note.
  Rhythm(float tempo, ImageInterpreter* interpreter);
  ~Rhythm() override;

  // The own tempo, in beats per minute (above 0); the step after the next one is the first
  // of the new length, so the rhythm does not jump.
  void SetTempo(float tempo);
  float Tempo() const;
  // Where the transport is read; set before the rhythm first starts.
  void SetTransport(const BMidiPort* port) { fTransport = port; }
  void SetFollowTransport(bool on) { fFollow.store(on, std::memory_order_relaxed); }
  bool FollowsTransport() const { return fFollow.load(std::memory_order_relaxed); }

  // Note starts and ends played so far; from any thread.
  uint64_t CountSent() const { return fSent.load(std::memory_order_relaxed); }

 protected:
  void Run() override;

 private:
  // Waits for the next step and sets fStepTime and fStepLength; false once stopped.
  bool WaitForStep();
  // One look at the rolling transport: true when the next step is decided, false after a
  // wait (look again).
  bool TransportStep(const MidiTransport& transport);
  // The transport stands: the note that sounds ends now, and the grid is looked for afresh.
  void Rest();
  // The 8 bits of the rest test, 0 to 255.
  uint32 Draw();

  // Milliseconds of the system clock. A double, not a float: after a few hours of uptime a
  // float no longer holds the millisecond.
  double fNextTime;
  std::atomic<double> fPeriod;
  std::atomic<float> fTempo;  // as set, for the controls and sessions
  ImageInterpreter* fInterpreter;  // not owned
  std::mt19937 fRandom;            // default seed, like an unseeded rand()
  std::atomic<uint64_t> fSent{0};
  const BMidiPort* fTransport = nullptr;
  std::atomic<bool> fFollow{false};

  // The rhythm's thread only.
  double fStepTime = 0;    // the step being played, in milliseconds
  double fStepLength = 0;  // its length
  bool fOnGrid = false;    // the last step came from the transport
  double fLastStep = -1;   // its index on the sixteenth grid, -1 for none
  double fRate = 0;        // the transport's ticks per microsecond, as measured; 0 unknown
  double fRateTicks = 0;   // where that measure began: ticks and system time
  bigtime_t fRateTime = 0;
  // The last note: its channel, key, start and end (milliseconds); end 0 when none sounds.
  uchar fChannel = 1, fNote = 0;
  double fNoteStart = 0, fNoteEnd = 0;
};
