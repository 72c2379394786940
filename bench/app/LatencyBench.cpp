// How soon a change in the picture reaches the music, through the real program: frames are
// written into Zanvel's video input over a packet socket (each packet one frame, stamped by
// GStreamer as it is read, the way a live camera hands frames over), flipping between two
// taught pictures (vertical and horizontal stripes) every 350 ms. Measured from the write of
// the first frame of the new picture to the arrival of its matched index at a local receiver,
// of its position at an OSC receiver, and of its matched note at a JACK MIDI reader (the frame
// it lands on). Frames dropped: written while measuring, less those Zanvel analysed. Zanvel
// runs headless: the windows' painting is measured by the whole-program row.
//
// ZANVEL_BENCH_PROGRAM names another zanvel to measure (an older build, for a before and after).

#include <benchmark/benchmark.h>
#include <lo/lo.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/app/ChildProcess.h"
#include "../../tests/app/RuntimeFolder.h"
#include "../../tests/app/SerialLines.h"
#include "../../tests/midi/JackPeer.h"
#include "platform/app/MessageReceiver.h"
#include "platform/support/Time.h"

namespace {
using namespace std::chrono_literals;

const std::string kRunBuild = ZANVEL_RUN_BUILD;
const std::string kZanvel =
    getenv("ZANVEL_BENCH_PROGRAM") ? getenv("ZANVEL_BENCH_PROGRAM") : kRunBuild + "/src/app/zanvel";
const std::string kSend = kRunBuild + "/tools/zanvel-send";
const std::string kSignature = "application/x-vnd.morl-Zanvel";
const std::string kReceiver = "application/x-vnd.zanvel-latency-receiver";
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;
constexpr bigtime_t kFlipEvery = 350000;
constexpr int kFlips = 30;

bool IsFps(const std::string& l) { return l.size() > 4 && l.compare(l.size() - 4, 4, " fps") == 0; }

int Send(const std::vector<std::string>& words) { return SendCommand(kSend, kSignature, words); }

// Stripes 8 pixels wide, across (picture 0) or down (picture 1), in RGBx.
std::vector<uint8_t> Stripes(bool horizontal) {
  std::vector<uint8_t> frame(kFrameBytes);
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      const uint8_t v = (((horizontal ? y : x) / 8) % 2) ? 230 : 20;
      uint8_t* p = &frame[(size_t(y) * kWidth + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return frame;
}

// Writes frames at a steady rate from its own thread; the picture flips on request, and the
// write time of the first frame of each new picture is kept.
class FrameWriter {
 public:
  FrameWriter(int fd, int rate) : fFd(fd), fPeriod(1000000 / rate) {
    fPictures[0] = Stripes(false);
    fPictures[1] = Stripes(true);
    fThread = std::thread([this] { Loop(); });
  }
  ~FrameWriter() {
    fStop = true;
    fThread.join();
  }
  void Show(int picture) { fPicture = picture; }
  // Shows the other picture from the next frame on; returns when that frame is written,
  // with the time it was.
  bigtime_t Flip() {
    fFlipped = 0;
    fPicture = 1 - fPicture.load();
    while (fFlipped.load() == 0) std::this_thread::sleep_for(200us);
    return fFlipped.load();
  }
  int Picture() const { return fPicture.load(); }
  uint64_t Written() const { return fWritten.load(); }
  uint64_t Refused() const { return fRefused.load(); }

 private:
  void Loop() {
    bigtime_t next = system_time();
    int shown = fPicture.load();
    while (!fStop) {
      snooze_until(next);
      next += fPeriod;
      const int picture = fPicture.load();
      const bigtime_t at = system_time();
      // A reader that is behind loses the frame, as a camera's driver would.
      if (send(fFd, fPictures[picture].data(), kFrameBytes, MSG_DONTWAIT) == ssize_t(kFrameBytes)) {
        fWritten++;
        if (picture != shown) {
          shown = picture;
          fFlipped = at;
        }
      } else {
        fRefused++;
      }
    }
  }
  const int fFd;
  const bigtime_t fPeriod;
  std::vector<uint8_t> fPictures[2];
  std::atomic<int> fPicture{0};
  std::atomic<bigtime_t> fFlipped{0};
  std::atomic<uint64_t> fWritten{0};
  std::atomic<uint64_t> fRefused{0};
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// First arrival of a value after a moment: one list of (time, value) per receiver.
class Arrivals {
 public:
  void Add(bigtime_t at, int value) {
    std::lock_guard<std::mutex> lock(fLock);
    fEvents.emplace_back(at, value);
  }
  // When `value` first came at or after `since`; 0 when it did not within `timeout`.
  bigtime_t First(int value, bigtime_t since, bigtime_t timeout) const {
    const bigtime_t end = system_time() + timeout;
    do {
      {
        std::lock_guard<std::mutex> lock(fLock);
        for (const auto& [at, v] : fEvents)
          if (at >= since && v == value) return at;
      }
      snooze(1000);
    } while (system_time() < end);
    return 0;
  }

 private:
  mutable std::mutex fLock;
  std::vector<std::pair<bigtime_t, int>> fEvents;
};

int OnOscPosition(const char*, const char* types, lo_arg** argv, int argc, lo_message, void* data) {
  // objectid, x, y, z: picture 1's key frame sits at x = 1 (64 as sent), picture 0's at 0.
  if (argc >= 2 && types[1] == 'f')
    static_cast<Arrivals*>(data)->Add(system_time(), argv[1]->f > 0 ? 1 : 0);
  return 0;
}

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
  size_t missed = 0;
};

Figures Summarise(std::vector<double> ms, size_t expected) {
  Figures f;
  f.missed = expected - ms.size();
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  auto rank = [&ms](double p) { return ms[size_t(std::max(1.0, std::ceil(p * double(ms.size())))) - 1]; };
  f.p50 = rank(0.5);
  f.p99 = rank(0.99);
  f.max = ms.back();
  return f;
}

void BM_PictureToMusicLatency(benchmark::State& state) {
  const int rate = int(state.range(0));
  if (access(kZanvel.c_str(), X_OK) != 0) {
    state.SkipWithError(("no " + kZanvel + "; make build first").c_str());
    return;
  }
  PrivateRuntimeFolder runtime;
  JackServer jack;
  if (!jack.Up()) {
    state.SkipWithError("no JACK dummy server");
    return;
  }
  setenv("ZANVEL_MIDI_API", "jack", 1);
  SerialLines serial;  // so that the LCS line opens
  if (!serial.Ok()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  serial.Export();

  Arrivals local, osc, midi;
  MessageReceiver receiver(kReceiver.c_str(), [&local](BMessage&& message) {
    int32 index = -1;
    if (message.FindInt32("index", &index) == B_OK) local.Add(system_time(), index);
  });
  lo_server_thread server = lo_server_thread_new_with_proto(nullptr, LO_UDP, nullptr);
  if (receiver.InitCheck() != B_OK || server == nullptr) {
    state.SkipWithError("no receivers");
    return;
  }
  lo_server_thread_add_method(server, "/bench/posi", nullptr, OnOscPosition, &osc);
  lo_server_thread_start(server);
  const int oscPort = lo_server_thread_get_port(server);
  JackMidiReader reader;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
    state.SkipWithError("no packet socket");
    return;
  }
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);  // ours; fds[1] is the program's video input
  const std::string video = "pipeline:fdsrc fd=" + std::to_string(fds[1]) + " blocksize=" +
                            std::to_string(kFrameBytes) +
                            " do-timestamp=true ! capsfilter caps=video/x-raw,format=RGBx,width=160,"
                            "height=120,framerate=" + std::to_string(rate) +
                            "/1,pixel-aspect-ratio=1/1,interlace-mode=progressive";
  ChildOptions quiet;
  quiet.collectErrors = true;
  FrameWriter writer(fds[0], rate);
  ChildProcess zanvel({kZanvel, "--headless", "--size", "160x120", "--video", video}, quiet);
  close(fds[1]);
  if (!zanvel.WaitForLines(IsFps, 5, 60s)) {
    std::string errors;
    for (const std::string& line : zanvel.ErrorLines())
      if (line.find("raise()") == std::string::npos) errors += line + " / ";
    const auto out = zanvel.Lines();
    state.SkipWithError(("no frames (" + std::to_string(writer.Written()) + " written, " + std::to_string(writer.Refused()) + " refused, " +
                         std::to_string(out.size()) + " lines, last \"" + (out.empty() ? "" : out.back()) +
                         "\"): " + errors).c_str());
    lo_server_thread_free(server);
    close(fds[0]);
    return;
  }
  // Teach both pictures: an example and a key frame each.
  for (int picture : {0, 1}) {
    writer.Show(picture);
    std::this_thread::sleep_for(300ms);
    Send({"addi"});
    Send({"addk"});
    std::this_thread::sleep_for(300ms);
  }
  Send({"smas", "source:string=" + kReceiver});
  Send({"smac", "source:string=mtch"});
  Send({"stas", "source:string=osc.udp://127.0.0.1:" + std::to_string(oscPort) + "/bench"});
  Send({"stac", "source:string=posi"});
  Send({"port", "port:string=Zanvel"});
  for (const char* code : {"mtta", "ptta", "mn2m"}) Send({code, "source:bool=true"});
  std::this_thread::sleep_for(1s);
  reader.ConnectFrom("Zanvel");
  std::this_thread::sleep_for(500ms);

  std::vector<double> toLocal, toOsc, toMidi;
  double dropped = 0;
  for (auto _ : state) {
    const uint64_t writtenBefore = writer.Written();
    const uint64_t refusedBefore = writer.Refused();
    const size_t analysedBefore = zanvel.CountLines(IsFps);
    struct Flip {
      bigtime_t at;
      int picture;
      uint32_t frame;  // JACK's frame at the write, read at once: the dummy driver's frames drift
    };
    std::vector<Flip> flips;
    for (int i = 0; i < kFlips; i++) {
      const bigtime_t at = writer.Flip();
      flips.push_back({at, writer.Picture(), reader.FrameAt(at)});
      snooze_until(at + kFlipEvery);
    }
    const uint64_t written = writer.Written() - writtenBefore;
    const uint64_t refused = writer.Refused() - refusedBefore;
    std::this_thread::sleep_for(300ms);  // the last frames analysed
    const size_t analysed = zanvel.CountLines(IsFps) - analysedBefore;
    dropped = std::max(0.0, double(written) - double(analysed)) + double(refused);
    const std::vector<JackMidiEvent> events = reader.Events();
    const double framesPerUs = double(reader.SampleRate()) / 1e6;
    for (const Flip& flip : flips) {
      if (bigtime_t at = local.First(flip.picture, flip.at, 200000)) toLocal.push_back(double(at - flip.at) / 1000);
      if (bigtime_t at = osc.First(flip.picture, flip.at, 200000)) toOsc.push_back(double(at - flip.at) / 1000);
      // The note lands on a frame of JACK's clock: from the frame of the write to it.
      const uint32_t writtenFrame = flip.frame;
      for (const JackMidiEvent& event : events) {
        const int32_t since = int32_t(event.frame - writtenFrame);
        if (since < 0 || event.bytes.size() != 3 || (event.bytes[0] & 0xF0) != 0x90 ||
            event.bytes[1] != 32 + flip.picture)
          continue;
        toMidi.push_back(double(since) / framesPerUs / 1000);
        break;
      }
    }
  }
  Send({"_QRQ"});
  zanvel.WaitForExit(10s);
  lo_server_thread_free(server);
  close(fds[0]);

  const Figures l = Summarise(toLocal, kFlips), o = Summarise(toOsc, kFlips), m = Summarise(toMidi, kFlips);
  state.counters["local_p50_ms"] = l.p50;
  state.counters["local_p99_ms"] = l.p99;
  state.counters["local_max_ms"] = l.max;
  state.counters["osc_p50_ms"] = o.p50;
  state.counters["osc_p99_ms"] = o.p99;
  state.counters["osc_max_ms"] = o.max;
  state.counters["jack_p50_ms"] = m.p50;
  state.counters["jack_p99_ms"] = m.p99;
  state.counters["jack_max_ms"] = m.max;
  state.counters["missed"] = double(l.missed + o.missed + m.missed);
  state.counters["frames_dropped"] = dropped;
}
BENCHMARK(BM_PictureToMusicLatency)->Arg(30)->Arg(240)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
