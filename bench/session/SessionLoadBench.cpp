// Loading a session of many key frames: from the file to the training sets ready to replace
// the running ones (the container and manifest checked, the pictures decoded, the key
// frames' coefficients solved), the work that runs beside the application's thread. Key
// frames of small pictures with histograms of scattered poses, at the program's bin count
// and at the largest a file may use, up to the most key frames a session holds.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "analysis/MultiInterpolator.h"
#include "app/SessionKeeper.h"
#include "capture/Tuning.h"
#include "session/SessionFile.h"

namespace {

std::vector<unsigned char> SessionBytes(int keyFrames, int bins) {
  Session session;
  session.analysisWidth = 160;
  session.analysisHeight = 120;
  session.numBins = bins;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> bin(0.0f, 1.0f);
  for (int i = 0; i < keyFrames; i++) {
    SessionKeyFrame k;
    k.picture.kind = SessionPicture::kGray;
    k.picture.width = k.picture.height = 8;
    k.picture.pixels.assign(64, uint8_t(i));
    k.histogram.resize(size_t(bins));
    for (float& b : k.histogram) b = bin(random);
    for (int v = 0; v < 3; v++) k.values[v] = float((i >> v) & 1);
    session.keyFrames.push_back(std::move(k));
  }
  std::vector<unsigned char> bytes;
  std::string why;
  if (!EncodeSession(session, &bytes, &why)) bytes.clear();
  return bytes;
}

void BM_SessionLoad(benchmark::State& state) {
  const int count = int(state.range(0));
  const int bins = int(state.range(1));
  char path[] = "/tmp/zanvel-bench-XXXXXX";
  const int fd = mkstemp(path);
  const std::vector<unsigned char> bytes = SessionBytes(count, bins);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
    state.SkipWithError("cannot write the session file");
    return;
  }
  close(fd);
  Tuning tuning;
  SessionKeeper keeper(tuning, B_RGB32);
  for (auto _ : state) {
    std::string why;
    std::unique_ptr<PreparedSession> prepared = keeper.Prepare(path, &why);
    if (prepared == nullptr) {
      state.SkipWithError(why.c_str());
      break;
    }
    benchmark::DoNotOptimize(prepared->keyFrames->interpolators[0]->coefficients.data());
  }
  unlink(path);
  state.counters["keyframes"] = count;
  state.counters["bins"] = bins;
}
BENCHMARK(BM_SessionLoad)
    ->Args({100, 36})
    ->Args({200, 36})
    ->Args({400, 36})
    ->Args({kSessionMaxKeyFrames, 36})
    ->Args({kSessionMaxKeyFrames, kSessionMaxBins})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
