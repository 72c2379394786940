#pragma once
// How long a frame's messages take to leave: from the frame's arrival in the program to the
// moment each message is handed to the wire (a socket, an OSC datagram, a JACK port buffer,
// a serial line). Every output records at its hand-off; the figures cover the last seconds.
//
// Threads: Record from any thread, the JACK process callback included: it never locks,
// allocates or waits. Over from any thread: it reads a copy of the samples, which a record
// made at the same moment may or may not be part of.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/support/Status.h"

class FrameLatency {
 public:
  struct Summary {
    size_t count = 0;  // messages in the window
    bigtime_t p50 = 0;  // µs; 0 when there were none
    bigtime_t p99 = 0;
    bigtime_t max = 0;
  };
  // Seconds the program's figures cover.
  static constexpr bigtime_t kWindow = 5000000;

  // The program's figures.
  static FrameLatency& Shared();

  // A message of a frame that arrived at `origin` (system_time()) went out at `now`.
  // An origin of 0 (not from a frame) records nothing.
  void Record(bigtime_t origin, bigtime_t now);
  void Record(bigtime_t origin);
  // The messages that went out in the `window` µs before `now`.
  Summary Over(bigtime_t window, bigtime_t now) const;
  Summary Over(bigtime_t window = kWindow) const;
  // Forgets every sample.
  void Clear();

 private:
  // Enough for the last seconds at a few hundred frames a second with every output on.
  static constexpr size_t kSlots = 1 << 14;
  // One sample in one word, so that a reader never sees half of one: the time it went out in
  // milliseconds (upper 40 bits) and its latency in µs (lower 24 bits, up to 16.7 s).
  static constexpr int kLatencyBits = 24;
  std::atomic<uint64_t> fNext{0};
  std::array<std::atomic<uint64_t>, kSlots> fSlots{};
};
