#pragma once
// The GStreamer side of the video input: a pipeline from the chosen source through one
// conversion-and-scaling step to 32-bit BGRx frames at a requested size, ending in an appsink.
// Frames and failures are handed to callbacks; the pipeline knows nothing of nodes.
//
// A live source (a camera, the test pattern, a description whose source is live) hands each
// frame over as soon as it is made: the sink does not wait for the clock and keeps no
// backlog. A file, or any other source that is not live, plays at its own speed. A camera is
// opened in its fastest mode at or above the requested size, or at the rate asked for.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/support/Status.h"

struct VideoSourceChoice {
  enum Kind { kCamera, kDevice, kTest, kFile, kDescription };
  Kind kind = kCamera;
  std::string argument;  // device path, pattern name, file path or URI, pipeline description
  // Frames per second asked for; 0 takes the source's own (a camera's fastest).
  double rate = 0;
};

// One raw mode a source offers: a size (where the source offers a range, the size asked for)
// and its frame rates.
struct VideoMode {
  std::string format;  // empty: any
  int width = 0;
  int height = 0;
  std::vector<std::pair<int, int>> rates;  // fractions
  bool ranged = false;                     // also any rate from low to high
  double low = 0;
  double high = 0;

  double Fastest() const;
  // The fraction that gives `fps` in this mode; false when it has no such rate.
  bool Offers(double fps, std::pair<int, int>* fraction) const;
};

// The mode a camera is opened in for frames of width x height: its fastest at or above that
// size (the smallest of equals), or, with `rate`, the smallest at or above that size with that
// rate; where none is big enough, the largest. Null when no mode fits; *fraction is the rate.
const VideoMode* ChooseCameraMode(const std::vector<VideoMode>& modes, int width, int height,
                                  double rate, std::pair<int, int>* fraction);

// Reads the video-input setting: "" (first camera), "test", "test:<pattern>", "/dev/videoN",
// "pipeline:<description>", otherwise a file path or URI.
VideoSourceChoice ParseVideoSetting(const char* setting);

class VideoPipeline {
 public:
  // One frame: `bytesPerRow` bytes apart, `width` × `height` BGRx pixels, captured
  // `capturedAgo` µs before this call (0 where GStreamer does not know). Called on a
  // GStreamer streaming thread.
  using FrameHook = std::function<void(const uint8_t* pixels, size_t bytesPerRow, uint32_t width,
                                       uint32_t height, int64_t capturedAgo)>;
  // The mode the source settled on, in words ("640x480 YUY2, 60 fps"); called on a
  // GStreamer streaming thread whenever it changes.
  using ModeHook = std::function<void(const std::string& mode)>;
  // The source failed or ended; called once per run on the pipeline's bus thread.
  using FailureHook = std::function<void(const std::string& message)>;

  struct Control {
    std::string name;
    int32_t minimum;
    int32_t maximum;
  };

  // Builds the pipeline for `choice` and opens the source. On failure *why says what went
  // wrong; a rate the source does not offer is refused, naming the rates it has.
  static status_t Create(const VideoSourceChoice& choice, std::unique_ptr<VideoPipeline>* out,
                         std::string* why);
  ~VideoPipeline();
  VideoPipeline(const VideoPipeline&) = delete;
  VideoPipeline& operator=(const VideoPipeline&) = delete;

  // Plays, delivering frames of `width` × `height` to `frames`.
  status_t Play(uint32_t width, uint32_t height, FrameHook frames, FailureHook failure,
                ModeHook mode = {});
  // Holds the picture (a file keeps its position).
  void Pause();
  // Closes the source; the next Play opens it again from the start.
  void Halt();
  // Moves a file to `position` µs; B_NOT_ALLOWED for live sources.
  status_t Seek(int64_t position);

  const std::string& Description() const { return fDescription; }
  // True for a source that makes its frames as they happen (not a file).
  bool IsLive() const;
  // The picture controls (brightness, contrast, ...) of the camera, or of the pipeline's own
  // colour balance where the source has none.
  std::vector<Control> Controls() const;
  status_t GetControl(int32_t index, int32_t* value) const;
  status_t SetControl(int32_t index, int32_t value);

  struct Private;

 private:
  VideoPipeline();
  void WatchBus();

  std::unique_ptr<Private> fPrivate;
  std::string fDescription;
  std::thread fBusThread;
  std::atomic<bool> fQuitting{false};
};
