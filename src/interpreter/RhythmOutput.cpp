/*
 * Turns the two switches into the rhythm's connections and thread: each switch connects or
 * disconnects its target (the counting inlet into the port, or the synthesizer when one is set)
 * under fLock, and the rhythm runs while either is on. Stopping happens outside the lock through
 * StopRhythm, which restarts the rhythm when a switch went on meanwhile.
 */
#include "interpreter/RhythmOutput.h"

#include "interpreter/MidiStatus.h"
#include "platform/midi/BMidiSynth.h"
#include "platform/support/Time.h"

RhythmOutput::RhythmOutput(ImageInterpreter* interpreter, BMidiPort& port)
    : Output("Notes to MIDI"), fPort(port), fInlet(port), fRhythm(std::make_unique<Rhythm>(141.0f, interpreter)) {
  // It runs only while one of the switches is on.
  fRhythm->Stop();
  // The port also supplies the transport the rhythm reads when it follows it.
  fRhythm->SetTransport(&fPort);
}

RhythmOutput::~RhythmOutput() {
  // Stopped first, so its thread no longer plays or reads the position when the rhythm is deleted.
  fRhythm->Stop();
  fRhythm.reset();
}

bool RhythmOutput::IsOn() const {
  std::lock_guard<std::mutex> hold(fLock);
  return fToPort || fToSynth;
}

OutputStatus RhythmOutput::Status() const {
  // The inlet's tally adds what became of the rhythm's notes to the base counters.
  return MidiOutputStatus(Output::Status(), fInlet.Tally(), fPort);
}

void RhythmOutput::SetToPort(bool on) {
  bool stop = false;
  {
    std::lock_guard<std::mutex> hold(fLock);
    if (on) {
      fRhythm->Connect(&fInlet);
      fRhythm->Start();
    } else {
      // The thread stops only when the synthesizer switch is off too; the stop waits until the
      // lock is released.
      stop = !fToSynth;
      // Once disconnected the rhythm reaches the port no more, so this is the last word.
      fRhythm->Disconnect(&fInlet);
      // All Notes Off on every channel, stamped with the system clock in milliseconds, so no note
      // the rhythm started keeps sounding.
      fPort.AllNotesOff(true, uint32(system_time() / 1000));
    }
    fToPort = on;
  }
  if (stop) StopRhythm();
}

void RhythmOutput::SetToSynth(bool on) {
  bool stop = false;
  {
    std::lock_guard<std::mutex> hold(fLock);
    if (on) {
      if (fSynth) fRhythm->Connect(fSynth);
      fRhythm->Start();
    } else {
      stop = !fToPort;
      if (fSynth) fRhythm->Disconnect(fSynth);
    }
    fToSynth = on;
  }
  if (stop) StopRhythm();
}

void RhythmOutput::StopRhythm() {
  // Stop runs without fLock, so switch calls made meanwhile are not held up behind it.
  fRhythm->Stop();
  std::lock_guard<std::mutex> hold(fLock);
  // A switch turned on meanwhile wants it running.
  if (fToPort || fToSynth) fRhythm->Start();
}

bool RhythmOutput::ToPort() const {
  std::lock_guard<std::mutex> hold(fLock);
  return fToPort;
}

bool RhythmOutput::ToSynth() const {
  std::lock_guard<std::mutex> hold(fLock);
  return fToSynth;
}
