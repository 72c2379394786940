/*
 * Keeps recent per-message latencies in a fixed ring of atomic words that Record overwrites in
 * turn, and summarizes the ones inside a time window on request.
 */
#include "platform/support/FrameLatency.h"

#include <algorithm>
#include <vector>

#include "platform/support/Time.h"

FrameLatency& FrameLatency::Shared() {
  static FrameLatency shared;
  return shared;
}

void FrameLatency::Record(bigtime_t origin) {
  if (origin != 0) Record(origin, system_time());
}

void FrameLatency::Record(bigtime_t origin, bigtime_t now) {
  // A zero word marks an empty slot; refusing times under one millisecond keeps the time field,
  // and so every stored sample, nonzero.
  if (origin == 0 || now < 1000) return;
  const uint64_t most = (uint64_t(1) << kLatencyBits) - 1;
  const uint64_t latency = std::min<uint64_t>(uint64_t(std::max<bigtime_t>(now - origin, 0)), most);
  // For example, now 5000000 µs and origin 4998000 give latency 2000 and sample (5000 << 24) |
  // 2000; a negative difference counts as 0.
  const uint64_t sample = (uint64_t(now / 1000) << kLatencyBits) | latency;
  const uint64_t slot = fNext.fetch_add(1, std::memory_order_relaxed) % kSlots;
  fSlots[slot].store(sample, std::memory_order_relaxed);
}

FrameLatency::Summary FrameLatency::Over(bigtime_t window) const { return Over(window, system_time()); }

FrameLatency::Summary FrameLatency::Over(bigtime_t window, bigtime_t now) const {
  const uint64_t mask = (uint64_t(1) << kLatencyBits) - 1;
  const bigtime_t since = (now - window) / 1000;
  std::vector<bigtime_t> latencies;
  latencies.reserve(1024);
  for (const std::atomic<uint64_t>& slot : fSlots) {
    const uint64_t sample = slot.load(std::memory_order_relaxed);
    if (sample == 0) continue;
    const bigtime_t at = bigtime_t(sample >> kLatencyBits);
    // Times are compared in milliseconds, and samples stamped after now are left out.
    if (at >= since && at <= now / 1000) latencies.push_back(bigtime_t(sample & mask));
  }
  Summary summary;
  summary.count = latencies.size();
  if (latencies.empty()) return summary;
  std::sort(latencies.begin(), latencies.end());
  // Nearest rank: the smallest value that at least p % of the samples do not exceed.
  auto rank = [&latencies](size_t percent) {
    const size_t n = latencies.size();
    // For 10 samples, p50 takes index (500 + 99) / 100 - 1 = 4, the fifth smallest, and p99 takes
    // index 9, the largest.
    return latencies[std::max<size_t>((n * percent + 99) / 100, 1) - 1];
  };
  summary.p50 = rank(50);
  summary.p99 = rank(99);
  summary.max = latencies.back();
  return summary;
}

void FrameLatency::Clear() {
  for (std::atomic<uint64_t>& slot : fSlots) slot.store(0, std::memory_order_relaxed);
}
