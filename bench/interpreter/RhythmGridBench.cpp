// How far the generated notes land from the JACK transport's sixteenth grid, at a JACK MIDI
// reader, while the rhythm follows jack_transport as timebase master at 120 beats per minute.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "InterpreterMidi.h"
#include "JackPeer.h"
#include "platform/support/Time.h"

namespace {
// Sorts a copy and takes index floor(p × n), held at the last: with 10 values p = 0.5 picks the
// sixth smallest and p = 0.99 the largest; an empty list gives 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void BM_RhythmStepsFromTheTransportGrid(benchmark::State& state) {
  setenv("ZANVEL_MIDI_API", "jack", 1);
  JackServer server;
  if (!server.Up()) {
    state.SkipWithError("no JACK dummy server");
    return;
  }
  JackMidiReader reader;
  JackTransportMaster master;
  InterpreterWindow window;
  auto interpreter = window.MakeInterpreter();
  if (!reader.Ok() || !master.Ok() || !reader.ConnectFrom("Zanvel")) {
    state.SkipWithError("no reader or no jack_transport");
    return;
  }
  master.Command("tempo 120");
  master.Command("play");
  // Following starts only once the transport rolls with bar, beat and tick, since without them the
  // notes have no grid to be measured against.
  if (!reader.WaitForRollingBeats(std::chrono::seconds(10))) {
    state.SkipWithError("jack_transport published no bar, beat and tick");
    return;
  }
  interpreter->SetPosition(0.5f, 0.5f, 0.5f);
  interpreter->SetFollowTransport(true);
  std::vector<double> distances;
  for (auto _ : state) {
    reader.Clear();
    interpreter->SetSendNotesToMidiPort(true);
    // Whatever has arrived by the timeout is measured, so a short wait only lowers the notes
    // count.
    reader.WaitFor(2 * 40, std::chrono::seconds(20));  // about 8 s of notes
    interpreter->SetSendNotesToMidiPort(false);
    for (const auto& e : reader.Events()) {
      // Only note-ons with a nonzero velocity count, as a velocity of 0 acts as a note-off.
      if (e.bytes.size() != 3 || (e.bytes[0] & 0xF0) != 0x90 || e.bytes[2] == 0) continue;
      // Notes from a stopped transport or without beats are left out; the distance is scaled by
      // 1000 into the microseconds the counters are named in.
      if (e.transport.hasBeats && e.transport.rolling)
        distances.push_back(std::abs(e.transport.FromSixteenth()) * 1000);
    }
  }
  state.counters["grid_p50_us"] = Percentile(distances, 0.5);
  state.counters["grid_p99_us"] = Percentile(distances, 0.99);
  state.counters["notes"] = double(distances.size());
}
BENCHMARK(BM_RhythmStepsFromTheTransportGrid)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
