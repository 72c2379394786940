/*
 * Builds and drives a GStreamer pipeline: a source (camera, device, test pattern, file or
 * description bin), a capsfilter that holds the mode, a conversion and scaling step, a colour
 * balance and an appsink. Create picks the source, links the chain, opens it to READY so that a
 * missing device fails at once, checks any rate asked for and starts a thread that watches the
 * bus. Play stores three hooks under hooksLock, fixes the mode and the BGRx output size, then
 * plays. Frames then reach the frames hook from the appsink, mode text from a caps probe, and
 * failure or end from the bus thread, once per Play.
 */
#include "platform/media/VideoPipeline.h"

#include <pthread.h>
#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <gst/video/colorbalance.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

// GStreamer callbacks receive this as user data. The hooks are set on the caller's thread but
// called on the streaming and bus threads, hence hooksLock.
struct VideoPipeline::Private {
  GstElement* pipeline = nullptr;
  GstElement* source = nullptr;   // the source element or bin
  // Despite its name, this is the capsfilter element that fixes the source's mode.
  GstElement* convert = nullptr;  // first element after the source: the mode filter
  GstElement* sink = nullptr;
  GstColorBalance* balance = nullptr;
  // Decides whether the appsink syncs to the clock or drops old frames, and whether Seek is
  // refused.
  bool live = false;
  bool camera = false;  // a device whose modes are chosen from
  double rate = 0;      // asked for; 0: the source's own
  std::mutex hooksLock;
  FrameHook frames;
  FailureHook failure;
  ModeHook mode;
  // Cleared by Play and set by the first bus report after it, which keeps it to one report per
  // run.
  std::atomic<bool> failed{false};
};

namespace {

void InitGStreamer() {
  static std::once_flag once;
  // gst_init runs once per process, whichever pipeline is created first.
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::string TakeError(GError* error) {
  // Takes ownership of the error and frees it; a null error or message gives "unknown error".
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// A capture stamp further back than this is taken from some other clock and not believed.
constexpr int64_t kLongestAgo = 10000000;

// How long ago, in µs, the buffer was captured: its time stamp on the pipeline's clock
// against that clock's now. 0 when the buffer carries no usable stamp.
int64_t CapturedAgo(GstAppSink* sink, GstSample* sample, GstBuffer* buffer) {
  // For example, a stamp whose running time is 5 s, read when the clock stands 5.03 s past the
  // sink's base time, gives 30000 µs. A capture in the future, or one 10 s or more back, gives 0.
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  const GstSegment* segment = gst_sample_get_segment(sample);
  if (!GST_CLOCK_TIME_IS_VALID(pts) || segment == nullptr || segment->format != GST_FORMAT_TIME)
    return 0;
  const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
  if (!GST_CLOCK_TIME_IS_VALID(running)) return 0;
  GstClock* clock = gst_element_get_clock(GST_ELEMENT(sink));
  if (clock == nullptr) return 0;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  // The clock time of the capture is the sink's base time plus the buffer's running time.
  const GstClockTime captured = gst_element_get_base_time(GST_ELEMENT(sink)) + running;
  if (now <= captured) return 0;
  const int64_t ago = int64_t((now - captured) / GST_USECOND);
  return ago < kLongestAgo ? ago : 0;
}

// Maps only plane 0 for reading, because the sink's caps fix a packed BGRx frame. It always
// returns OK, so bad caps or an unset hook skip the frame without stopping the stream.
GstFlowReturn OnNewSample(GstAppSink* sink, gpointer data) {
  auto* p = static_cast<VideoPipeline::Private*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_OK;
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  if (buffer && caps && gst_video_info_from_caps(&info, caps)) {
    const int64_t ago = CapturedAgo(sink, sample, buffer);
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
      // Held for the whole call, so Play cannot swap the hook while the node is copying; Play
      // blocks on this lock until the copy ends.
      std::lock_guard<std::mutex> lock(p->hooksLock);
      if (p->frames)
        p->frames(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                  size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)),
                  uint32_t(GST_VIDEO_FRAME_WIDTH(&frame)), uint32_t(GST_VIDEO_FRAME_HEIGHT(&frame)),
                  ago);
      gst_video_frame_unmap(&frame);
    }
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

std::string RateText(double rate) {
  char text[32];
  // Rounds to two decimals, and %g drops trailing zeros: 29.97003 becomes "29.97" and 30.0 becomes
  // "30".
  std::snprintf(text, sizeof text, "%g", std::round(rate * 100) / 100);
  return text;
}

// "640x480 YUY2, 60 fps": the mode a source's caps settled on.
std::string ModeText(const GstCaps* caps) {
  // Reads only the first structure. An encoded structure with no format field is shown by its
  // structure name, and a missing or zero frame rate is shown as "variable rate".
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return "";
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  int width = 0, height = 0, num = 0, den = 1;
  gst_structure_get_int(s, "width", &width);
  gst_structure_get_int(s, "height", &height);
  const char* format = gst_structure_get_string(s, "format");
  std::string text = std::to_string(width) + "x" + std::to_string(height);
  if (format != nullptr) text += std::string(" ") + format;
  else if (!gst_structure_has_name(s, "video/x-raw")) text += std::string(" ") + gst_structure_get_name(s);
  if (gst_structure_get_fraction(s, "framerate", &num, &den) && num > 0 && den > 0)
    text += ", " + RateText(double(num) / den) + " fps";
  else
    text += ", variable rate";
  return text;
}

// Tells the node the mode a source settled on, whenever it negotiates one.
GstPadProbeReturn OnSourceEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  // The probe sits on the mode filter's source pad, so it sees every downstream caps event;
  // everything but caps events passes through untouched.
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  auto* p = static_cast<VideoPipeline::Private*>(data);
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  const std::string text = ModeText(caps);
  VideoPipeline::ModeHook hook;
  {
    std::lock_guard<std::mutex> lock(p->hooksLock);
    // The hook is copied under the lock and called outside it, so a slow receiver does not block
    // Play or frame delivery.
    hook = p->mode;
  }
  if (hook && !text.empty()) hook(text);
  return GST_PAD_PROBE_OK;
}

// A fixed size is returned as it is, a range clamps the wanted size into it, a missing field gives
// the wanted size, and any other kind gives 0. For example, the range 160–1920 with 320 wanted
// gives 320, and with 0 wanted gives 160.
int SizeIn(const GValue* value, int wanted) {
  if (value == nullptr) return wanted;
  if (G_VALUE_HOLDS_INT(value)) return g_value_get_int(value);
  if (GST_VALUE_HOLDS_INT_RANGE(value))
    return std::clamp(wanted, gst_value_get_int_range_min(value), gst_value_get_int_range_max(value));
  return 0;
}

void AddRates(const GValue* value, VideoMode* mode) {
  // A mode with no framerate field is marked as ranged with a top of 1000.
  if (value == nullptr) {
    mode->ranged = true;
    mode->high = 1000;
    return;
  }
  if (GST_VALUE_HOLDS_FRACTION(value)) {
    const int num = gst_value_get_fraction_numerator(value);
    const int den = gst_value_get_fraction_denominator(value);
    if (num > 0 && den > 0) mode->rates.emplace_back(num, den);
  } else if (GST_VALUE_HOLDS_LIST(value)) {
    // Lists are walked recursively, so each fraction they hold is added.
    for (guint i = 0; i < gst_value_list_get_size(value); i++) AddRates(gst_value_list_get_value(value, i), mode);
  } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
    const GValue* low = gst_value_get_fraction_range_min(value);
    const GValue* high = gst_value_get_fraction_range_max(value);
    mode->ranged = true;
    // A fraction range overwrites the low and high ends that were set before.
    mode->low = double(gst_value_get_fraction_numerator(low)) / gst_value_get_fraction_denominator(low);
    mode->high = double(gst_value_get_fraction_numerator(high)) / gst_value_get_fraction_denominator(high);
  }
}

// The raw modes the source's output offers; empty when it says nothing of them (ANY).
std::vector<VideoMode> ModesOf(GstElement* source, int width, int height) {
  // Only video/x-raw structures become modes, so encoded formats are never chosen. Any width or
  // height range is resolved against the wanted size.
  std::vector<VideoMode> modes;
  GstPad* pad = gst_element_get_static_pad(source, "src");
  if (pad == nullptr) return modes;
  GstCaps* caps = gst_pad_query_caps(pad, nullptr);
  gst_object_unref(pad);
  if (caps == nullptr) return modes;
  if (!gst_caps_is_any(caps)) {
    for (guint i = 0; i < gst_caps_get_size(caps); i++) {
      const GstStructure* s = gst_caps_get_structure(caps, i);
      if (!gst_structure_has_name(s, "video/x-raw")) continue;
      VideoMode mode;
      if (const char* format = gst_structure_get_string(s, "format")) mode.format = format;
      mode.width = SizeIn(gst_structure_get_value(s, "width"), width);
      mode.height = SizeIn(gst_structure_get_value(s, "height"), height);
      AddRates(gst_structure_get_value(s, "framerate"), &mode);
      modes.push_back(std::move(mode));
    }
  }
  gst_caps_unref(caps);
  return modes;
}

// "60, 30, 15" (or "1-120" for a range): the rates the modes offer, fastest first.
std::string RatesText(const std::vector<VideoMode>& modes) {
  // For example, modes with 30/1, 30000/1001 and 15/1 give "30, 29.97, 15". Ranges are added after
  // the listed rates unless their text is already there.
  std::vector<double> rates;
  std::vector<std::string> ranges;
  for (const VideoMode& mode : modes) {
    for (auto [num, den] : mode.rates) rates.push_back(double(num) / den);
    if (mode.ranged) ranges.push_back(RateText(mode.low) + "-" + RateText(mode.high));
  }
  std::sort(rates.begin(), rates.end(), std::greater<>());
  std::string text;
  std::string last;
  for (double rate : rates) {
    const std::string shown = RateText(rate);
    // Because the rates are sorted, rates that print the same are adjacent, and only the first is
    // kept.
    if (shown == last) continue;
    text += (text.empty() ? "" : ", ") + shown;
    last = shown;
  }
  for (const std::string& range : ranges)
    if (text.find(range) == std::string::npos) text += (text.empty() ? "" : ", ") + range;
  return text.empty() ? "none" : text;
}

// The caps that hold the source to one mode: for a camera, its fastest at or above the
// analysis size (the smallest of those, so that scaling costs least), or the rate asked
// for; for other sources only the rate asked for. Null: whatever the source gives.
GstCaps* ModeCaps(VideoPipeline::Private* p, int width, int height) {
  if (!p->camera) {
    // For a non-camera source, only a frame rate is set: asking for 25 gives 25/1, and asking for
    // nothing gives no caps.
    if (p->rate <= 0) return nullptr;
    int num = 0, den = 1;
    gst_util_double_to_fraction(p->rate, &num, &den);
    return gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, num, den, nullptr);
  }
  const std::vector<VideoMode> modes = ModesOf(p->source, width, height);
  std::pair<int, int> bestRate{0, 1};
  const VideoMode* best = ChooseCameraMode(modes, width, height, p->rate, &bestRate);
  // Null caps leave the mode filter open, so the source may negotiate anything.
  if (best == nullptr) return nullptr;
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, best->width, "height",
                                      G_TYPE_INT, best->height, "framerate", GST_TYPE_FRACTION,
                                      bestRate.first, bestRate.second, nullptr);
  // The format is added only when the chosen mode named one.
  if (!best->format.empty())
    gst_caps_set_simple(caps, "format", G_TYPE_STRING, best->format.c_str(), nullptr);
  return caps;
}

// Whether any source inside the element makes its frames live.
bool HasLiveSource(GstElement* element) {
  // Stops at the first live source found anywhere inside a bin, nested bins included.
  if (GST_IS_BASE_SRC(element)) return gst_base_src_is_live(GST_BASE_SRC(element));
  if (!GST_IS_BIN(element)) return false;
  bool live = false;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(element));
  GValue item = G_VALUE_INIT;
  while (!live && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* child = GST_ELEMENT(g_value_get_object(&item));
    live = GST_IS_BASE_SRC(child) && gst_base_src_is_live(GST_BASE_SRC(child));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return live;
}

// Links a decoder's video pad, once it appears, to the conversion chain.
void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  // The decoder adds pads as it finds streams. Pads whose caps do not start with "video/", such as
  // audio, are ignored, and only the first video pad is linked.
  auto* p = static_cast<VideoPipeline::Private*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  bool video = false;
  if (caps && gst_caps_get_size(caps) > 0) {
    const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    video = g_str_has_prefix(name, "video/");
  }
  if (caps) gst_caps_unref(caps);
  if (!video) return;
  GstPad* sinkPad = gst_element_get_static_pad(p->convert, "sink");
  if (!gst_pad_is_linked(sinkPad)) gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

// Takes the first video source device that can make an element and names it by its display name,
// or "camera" when it has none. The monitor is stopped before returning.
GstElement* FirstCamera(std::string* name) {
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  GstElement* element = nullptr;
  if (gst_device_monitor_start(monitor)) {
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* it = devices; it && !element; it = it->next) {
      auto* device = GST_DEVICE(it->data);
      element = gst_device_create_element(device, "source");
      if (element) {
        gchar* display = gst_device_get_display_name(device);
        *name = display ? display : "camera";
        g_free(display);
      }
    }
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
  }
  gst_object_unref(monitor);
  return element;
}

}  // namespace

double VideoMode::Fastest() const {
  // The top of a range or the fastest listed rate, whichever is higher; 0 when there is neither.
  double fastest = ranged ? high : 0;
  for (auto [num, den] : rates) fastest = std::max(fastest, double(num) / den);
  return fastest;
}

bool VideoMode::Offers(double fps, std::pair<int, int>* fraction) const {
  // Rates a hair apart (29.97 for 30) count as the same.
  for (auto [num, den] : rates) {
    // The tolerance is 0.5% of the rate asked for. For 30 that is 0.15, so a listed 30000/1001
    // (29.97) matches, and that listed fraction is returned.
    if (std::fabs(double(num) / den - fps) <= fps * 0.005) {
      *fraction = {num, den};
      return true;
    }
  }
  // A range accepts the rate within 0.5% beyond either end, and the fraction is then derived from
  // the rate itself.
  if (ranged && fps >= low * 0.995 && fps <= high * 1.005) {
    gst_util_double_to_fraction(fps, &fraction->first, &fraction->second);
    return true;
  }
  return false;
}

// Ranks the modes: one at least the analysis size beats one that is not. Among big-enough modes
// the fastest wins, then the smallest; among the rest the largest wins, then the fastest. For
// example, with 320×240 wanted and no rate, out of 640×480@30, 1280×720@30 and 160×120@60, 640×480
// wins.
const VideoMode* ChooseCameraMode(const std::vector<VideoMode>& modes, int width, int height,
                                  double rate, std::pair<int, int>* fraction) {
  const VideoMode* best = nullptr;
  double bestValue = 0;
  bool bestBigEnough = false;
  for (const VideoMode& mode : modes) {
    std::pair<int, int> offered{0, 1};
    double value = 0;
    if (rate > 0) {
      if (!mode.Offers(rate, &offered)) continue;
      value = rate;
    } else {
      value = mode.Fastest();
      // A listed fraction equal to the fastest rate is reused; otherwise, as for a range's top,
      // one is derived from the value.
      for (auto r : mode.rates)
        if (double(r.first) / r.second == value) offered = r;
      if (offered.first == 0) gst_util_double_to_fraction(value, &offered.first, &offered.second);
    }
    if (value <= 0) continue;
    const bool bigEnough = mode.width >= width && mode.height >= height;
    const long area = long(mode.width) * mode.height;
    const long bestArea = best ? long(best->width) * best->height : 0;
    bool better;
    if (best == nullptr || bigEnough != bestBigEnough)
      better = best == nullptr || bigEnough;
    else if (bigEnough)  // the fastest, then the smallest: least to scale
      better = value > bestValue || (value == bestValue && area < bestArea);
    else  // none big enough: the largest, then the fastest
      better = area > bestArea || (area == bestArea && value > bestValue);
    if (better) {
      best = &mode;
      *fraction = offered;
      bestValue = value;
      bestBigEnough = bigEnough;
    }
  }
  return best;
}

// Null, empty and "camera" mean the first camera, and "test" means the ball pattern. The prefixes
// "test:", "pipeline:" and "/dev/video" select a pattern, a description and a device; anything
// else is taken as a file path or URI. The rate is left for the caller to set.
VideoSourceChoice ParseVideoSetting(const char* setting) {
  VideoSourceChoice choice;
  std::string text = setting ? setting : "";
  if (text.empty() || text == "camera") {
    choice.kind = VideoSourceChoice::kCamera;
  } else if (text == "test") {
    choice.kind = VideoSourceChoice::kTest;
    choice.argument = "ball";
  } else if (text.rfind("test:", 0) == 0) {
    choice.kind = VideoSourceChoice::kTest;
    choice.argument = text.substr(5);
  } else if (text.rfind("pipeline:", 0) == 0) {
    choice.kind = VideoSourceChoice::kDescription;
    choice.argument = text.substr(9);
  } else if (text.rfind("/dev/video", 0) == 0) {
    choice.kind = VideoSourceChoice::kDevice;
    choice.argument = text;
  } else {
    choice.kind = VideoSourceChoice::kFile;
    choice.argument = text;
  }
  return choice;
}

VideoPipeline::VideoPipeline() : fPrivate(new Private) {}

// Returns a status and sets *why on every failure; *out is set only on success.
status_t VideoPipeline::Create(const VideoSourceChoice& choice, std::unique_ptr<VideoPipeline>* out,
                               std::string* why) {
  InitGStreamer();
  std::unique_ptr<VideoPipeline> video(new VideoPipeline);
  Private* p = video->fPrivate.get();
  GstElement* source = nullptr;
  bool dynamic = false;

  switch (choice.kind) {
    case VideoSourceChoice::kCamera:
      source = FirstCamera(&video->fDescription);
      if (source == nullptr) {
        *why = "no camera found";
        return B_NAME_NOT_FOUND;
      }
      p->live = true;
      break;
    case VideoSourceChoice::kDevice:
      // Checking readability first turns a missing or unreadable device into B_NAME_NOT_FOUND
      // before any element is made.
      if (access(choice.argument.c_str(), R_OK) != 0) {
        *why = "cannot open " + choice.argument;
        return B_NAME_NOT_FOUND;
      }
      source = gst_element_factory_make("v4l2src", "source");
      if (source) g_object_set(source, "device", choice.argument.c_str(), nullptr);
      video->fDescription = choice.argument;
      p->live = true;
      break;
    case VideoSourceChoice::kTest: {
      source = gst_element_factory_make("videotestsrc", "source");
      if (source == nullptr) break;
      // The pattern name is looked up as a nick of the element's own enumeration for its pattern
      // property.
      GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(source), "pattern");
      GEnumClass* patterns = G_ENUM_CLASS(g_type_class_ref(property->value_type));
      GEnumValue* pattern = g_enum_get_value_by_nick(patterns, choice.argument.c_str());
      g_type_class_unref(patterns);
      if (pattern == nullptr) {
        gst_object_unref(source);
        *why = "unknown test pattern \"" + choice.argument + "\"";
        return B_BAD_VALUE;
      }
      // Being live makes the test pattern behave like a camera: frames are made in real time, and
      // the sink drops old ones.
      g_object_set(source, "is-live", TRUE, "pattern", pattern->value, nullptr);
      // The ball moves by itself; other patterns scroll so that there is motion to see.
      if (choice.argument != "ball") g_object_set(source, "horizontal-speed", 2, nullptr);
      video->fDescription = "test pattern (" + choice.argument + ")";
      p->live = true;
      break;
    }
    case VideoSourceChoice::kFile: {
      gchar* uri = nullptr;
      // An argument that is already a valid URI is used as it is; otherwise it must be a readable
      // regular file, which is then turned into a URI.
      if (gst_uri_is_valid(choice.argument.c_str())) {
        uri = g_strdup(choice.argument.c_str());
      } else {
        if (!g_file_test(choice.argument.c_str(), G_FILE_TEST_IS_REGULAR) ||
            access(choice.argument.c_str(), R_OK) != 0) {
          *why = "cannot read the video file " + choice.argument;
          return B_NAME_NOT_FOUND;
        }
        uri = gst_filename_to_uri(choice.argument.c_str(), nullptr);
      }
      source = gst_element_factory_make("uridecodebin", "source");
      if (source && uri) g_object_set(source, "uri", uri, nullptr);
      g_free(uri);
      // The decoder's output pads appear only while it plays, so linking waits for OnPadAdded.
      dynamic = true;
      video->fDescription = choice.argument;
      break;
    }
    case VideoSourceChoice::kDescription: {
      GError* error = nullptr;
      // The TRUE argument ghosts the description's unlinked pads, so its free output shows up as
      // the bin's "src" pad.
      source = gst_parse_bin_from_description(choice.argument.c_str(), TRUE, &error);
      if (error != nullptr) {
        if (source) gst_object_unref(source);
        *why = "bad pipeline description: " + TakeError(error);
        return B_BAD_VALUE;
      }
      GstPad* pad = source ? gst_element_get_static_pad(source, "src") : nullptr;
      if (pad == nullptr) {
        if (source) gst_object_unref(source);
        *why = "the pipeline description has no unlinked video output";
        return B_BAD_VALUE;
      }
      gst_object_unref(pad);
      video->fDescription = choice.argument;
      break;
    }
  }
  if (source == nullptr) {
    *why = "a GStreamer element for the video input is missing";
    return B_ERROR;
  }

  // Both the first camera and /dev/video devices count as cameras whose modes are chosen from.
  p->camera = choice.kind == VideoSourceChoice::kCamera || choice.kind == VideoSourceChoice::kDevice;
  p->rate = choice.rate;
  if (choice.kind == VideoSourceChoice::kDescription) p->live = HasLiveSource(source);
  // A file plays at its own rate, so any rate asked for is refused.
  if (choice.kind == VideoSourceChoice::kFile && choice.rate > 0) {
    gst_object_unref(source);
    *why = "a video file plays at its own rate; no other rate can be asked of it";
    return B_BAD_VALUE;
  }

  p->pipeline = gst_pipeline_new("video-input");
  p->source = source;
  // The source's mode, then one step that converts and scales (two where this GStreamer has
  // no such element); the colour balance does nothing until a control moves.
  p->convert = gst_element_factory_make("capsfilter", "mode");
  // Uses the combined converter where this GStreamer has one, and videoconvert followed by
  // videoscale otherwise.
  GstElement* convert = gst_element_factory_make("videoconvertscale", nullptr);
  GstElement* scale = nullptr;
  const bool oneStep = convert != nullptr;
  if (!oneStep) {
    convert = gst_element_factory_make("videoconvert", nullptr);
    scale = gst_element_factory_make("videoscale", nullptr);
  }
  GstElement* balance = gst_element_factory_make("videobalance", nullptr);
  p->sink = gst_element_factory_make("appsink", "sink");
  if (!p->convert || !convert || (!oneStep && !scale) || !balance || !p->sink) {
    for (GstElement* e : {p->convert, convert, scale, balance, p->sink, source})
      if (e) gst_object_unref(e);
    p->source = p->convert = p->sink = nullptr;
    *why = "a GStreamer conversion element is missing";
    return B_ERROR;
  }
  gst_bin_add_many(GST_BIN(p->pipeline), source, p->convert, convert, balance, p->sink, nullptr);
  if (scale) gst_bin_add(GST_BIN(p->pipeline), scale);
  const bool linked =
      scale ? gst_element_link_many(p->convert, convert, scale, balance, p->sink, nullptr)
            : gst_element_link_many(p->convert, convert, balance, p->sink, nullptr);
  // A decoder source is linked later, when its pad appears.
  if (!linked || (!dynamic && !gst_element_link(source, p->convert))) {
    *why = "the video input's source cannot feed the conversion";
    return B_ERROR;
  }
  if (dynamic) g_signal_connect(source, "pad-added", G_CALLBACK(OnPadAdded), p);
  GstPad* modePad = gst_element_get_static_pad(p->convert, "src");
  // Watches caps events leaving the mode filter, which are the modes the source settles on.
  gst_pad_add_probe(modePad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnSourceEvent, p, nullptr);
  gst_object_unref(modePad);

  // A live source hands over each frame at once, the newest only; its time stamp is kept
  // for measuring, never waited for. Anything else plays by the clock and loses nothing.
  g_object_set(p->sink, "max-buffers", 1, "drop", p->live ? TRUE : FALSE, "sync",
               p->live ? FALSE : TRUE, "enable-last-sample", FALSE, "qos", FALSE, nullptr);
  // Only new_sample is set, and the shared state goes with it as user data.
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = OnNewSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(p->sink), &callbacks, p, nullptr);

  // Opening the source now turns a busy or missing device into a failure here.
  if (gst_element_set_state(p->pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    GstBus* bus = gst_element_get_bus(p->pipeline);
    // The error is taken off the bus here, before the bus thread exists, so it is not also
    // reported as a failure.
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    std::string text = "cannot open the video input";
    if (message) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      text += ": " + TakeError(error);
      gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_element_set_state(p->pipeline, GST_STATE_NULL);
    *why = text;
    return B_NAME_NOT_FOUND;
  }
  // A rate the source does not have is refused now, with the rates it has. A source that
  // tells nothing of its modes (a file, a description that leaves them open) is taken at
  // its word when it starts.
  if (choice.rate > 0 && !dynamic) {
    // With a wanted size of 0, size ranges resolve to their minimum, since only the rates matter
    // here. A source that lists no raw modes is accepted as it is.
    const std::vector<VideoMode> modes = ModesOf(source, 0, 0);
    std::pair<int, int> fraction;
    bool offered = modes.empty();
    for (const VideoMode& mode : modes) offered = offered || mode.Offers(choice.rate, &fraction);
    if (!offered) {
      gst_element_set_state(p->pipeline, GST_STATE_NULL);
      *why = "the video input has no mode at " + RateText(choice.rate) + " fps; it has " +
             RatesText(modes) + " fps";
      return B_BAD_VALUE;
    }
  }
  // The camera's own controls when it has them, the pipeline's colour balance otherwise.
  GstElement* balancing = GST_IS_COLOR_BALANCE(source) ? source : balance;
  p->balance = GST_COLOR_BALANCE(balancing);

  // The thread starts last and holds a raw pointer to the object, which the destructor joins
  // before the object goes.
  video->fBusThread = std::thread([v = video.get()] { v->WatchBus(); });
  *out = std::move(video);
  return B_OK;
}

VideoPipeline::~VideoPipeline() {
  Private* p = fPrivate.get();
  // Going to the null state first stops the streaming thread, so no hook runs after this. The bus
  // thread then notices fQuitting within one poll period.
  if (p->pipeline) gst_element_set_state(p->pipeline, GST_STATE_NULL);
  fQuitting.store(true);
  if (fBusThread.joinable()) fBusThread.join();
  if (p->pipeline) gst_object_unref(p->pipeline);
}

// Polls every 100 ms, which bounds how long the destructor waits for it to quit. Only error and
// end-of-stream messages are taken.
void VideoPipeline::WatchBus() {
  pthread_setname_np(pthread_self(), "video bus");
  Private* p = fPrivate.get();
  GstBus* bus = gst_element_get_bus(p->pipeline);
  while (!fQuitting.load()) {
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 100 * GST_MSECOND, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    if (message == nullptr) continue;
    std::string text;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      text = "the video input ended";
    } else {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      text = "the video input failed: " + TakeError(error);
    }
    gst_message_unref(message);
    // One report per run, however many elements complain.
    if (p->failed.exchange(true)) continue;
    FailureHook failure;
    {
      std::lock_guard<std::mutex> lock(p->hooksLock);
      failure = p->failure;
    }
    // Called outside the lock, for the same reason as the mode hook.
    if (failure) failure(text);
  }
  gst_object_unref(bus);
}

bool VideoPipeline::IsLive() const { return fPrivate->live; }

status_t VideoPipeline::Play(uint32_t width, uint32_t height, FrameHook frames,
                             FailureHook failure, ModeHook mode) {
  Private* p = fPrivate.get();
  // A zero width or height is refused before any hook is replaced.
  if (width == 0 || height == 0) return B_BAD_VALUE;
  {
    std::lock_guard<std::mutex> lock(p->hooksLock);
    p->frames = std::move(frames);
    p->failure = std::move(failure);
    p->mode = std::move(mode);
  }
  // A source that is not running yet is held to its mode for this size; one that only
  // paused keeps the mode it has.
  GstState state = GST_STATE_NULL;
  gst_element_get_state(p->pipeline, &state, nullptr, 0);
  // A pipeline in the null state is first moved to READY, so its source is open and its modes can
  // be queried before the mode filter is set.
  if (state <= GST_STATE_READY) {
    if (state == GST_STATE_NULL) gst_element_set_state(p->pipeline, GST_STATE_READY);
    GstCaps* modeCaps = ModeCaps(p, int(width), int(height));
    g_object_set(p->convert, "caps", modeCaps, nullptr);
    if (modeCaps) gst_caps_unref(modeCaps);
  }
  // Forces BGRx at exactly the asked size with square pixels, which the conversion and scaling
  // step produces from whatever the source gives.
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width",
                                      G_TYPE_INT, int(width), "height", G_TYPE_INT, int(height),
                                      "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  g_object_set(p->sink, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // Cleared so that a failure in this run is reported even when an earlier run already reported
  // one.
  p->failed.store(false);
  // State changes can complete later, so only an immediate failure is caught here; later errors
  // arrive through the bus.
  if (gst_element_set_state(p->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return B_ERROR;
  return B_OK;
}

void VideoPipeline::Pause() {
  Private* p = fPrivate.get();
  gst_element_set_state(p->pipeline, GST_STATE_PAUSED);
}

void VideoPipeline::Halt() {
  Private* p = fPrivate.get();
  gst_element_set_state(p->pipeline, GST_STATE_NULL);
}

status_t VideoPipeline::Seek(int64_t position) {
  Private* p = fPrivate.get();
  if (p->live) return B_NOT_ALLOWED;
  // The position is in microseconds and is converted to nanoseconds; the seek flushes the pipeline
  // and lands on a key frame.
  gboolean done = gst_element_seek_simple(
      p->pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
      gint64(position) * GST_USECOND);
  return done ? B_OK : B_ERROR;
}

// Lists the controls in the balance's channel order; a control's index in this list is the id used
// by GetControl and SetControl.
std::vector<VideoPipeline::Control> VideoPipeline::Controls() const {
  std::vector<Control> controls;
  const Private* p = fPrivate.get();
  if (p->balance == nullptr) return controls;
  for (const GList* it = gst_color_balance_list_channels(p->balance); it; it = it->next) {
    auto* channel = GST_COLOR_BALANCE_CHANNEL(it->data);
    controls.push_back(Control{channel->label ? channel->label : "control",
                               channel->min_value, channel->max_value});
  }
  return controls;
}

namespace {
// Walks the channel list to the given index; a negative or out-of-range index gives null, which
// the callers turn into B_BAD_VALUE.
GstColorBalanceChannel* ChannelAt(GstColorBalance* balance, int32_t index) {
  if (balance == nullptr || index < 0) return nullptr;
  const GList* it = gst_color_balance_list_channels(balance);
  for (int32_t i = 0; it && i < index; i++) it = it->next;
  return it ? GST_COLOR_BALANCE_CHANNEL(it->data) : nullptr;
}
}  // namespace

status_t VideoPipeline::GetControl(int32_t index, int32_t* value) const {
  GstColorBalanceChannel* channel = ChannelAt(fPrivate->balance, index);
  if (channel == nullptr || value == nullptr) return B_BAD_VALUE;
  *value = gst_color_balance_get_value(fPrivate->balance, channel);
  return B_OK;
}

status_t VideoPipeline::SetControl(int32_t index, int32_t value) {
  GstColorBalanceChannel* channel = ChannelAt(fPrivate->balance, index);
  if (channel == nullptr) return B_BAD_VALUE;
  // The value is clamped to the channel's range: with a range of -1000 to 1000, 1500 becomes 1000.
  value = value < channel->min_value ? channel->min_value : value;
  value = value > channel->max_value ? channel->max_value : value;
  gst_color_balance_set_value(fPrivate->balance, channel, value);
  return B_OK;
}
