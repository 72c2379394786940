#pragma once
// What became of the messages of one sender: counted where the MIDI service took them (a
// JACK port buffer, the ALSA sequencer) or where they were given up. Lock-free: the JACK
// process callback counts too.

#include <atomic>
#include <cstdint>

class MidiTally {
 public:
  // total: also counts there (the port's own tally), or nullptr.
  explicit MidiTally(MidiTally* total = nullptr) : fTotal(total) {}
  MidiTally(const MidiTally&) = delete;
  MidiTally& operator=(const MidiTally&) = delete;

  void Sent(uint64_t n = 1) {
    fSent.fetch_add(n, std::memory_order_relaxed);
    if (fTotal != nullptr) fTotal->Sent(n);
  }
  // Not delivered: the port was closed, the service refused it or went away.
  void Failed(uint64_t n = 1) {
    fFailed.fetch_add(n, std::memory_order_relaxed);
    if (fTotal != nullptr) fTotal->Failed(n);
  }
  // Refused at once because the queue to the service was full.
  void Dropped(uint64_t n = 1) {
    fDropped.fetch_add(n, std::memory_order_relaxed);
    if (fTotal != nullptr) fTotal->Dropped(n);
  }

  uint64_t CountSent() const { return fSent.load(std::memory_order_relaxed); }
  uint64_t CountFailed() const { return fFailed.load(std::memory_order_relaxed); }
  uint64_t CountDropped() const { return fDropped.load(std::memory_order_relaxed); }

 private:
  MidiTally* const fTotal;
  std::atomic<uint64_t> fSent{0};
  std::atomic<uint64_t> fFailed{0};
  std::atomic<uint64_t> fDropped{0};
};
