/*
 * Implements the video producer node on top of a VideoPipeline. Make parses the setting and builds
 * the pipeline; registration fills the output, builds the parameter web and runs the event loop.
 * Start and stop events drive StartCapture and StopCapture, which hand the pipeline three
 * callbacks: frames reach WriteFrame on the streaming thread, while failures and mode reports come
 * back as port messages that HandleMessage handles on the control thread. The connection hooks
 * fill fOutput, fFrameSize and the buffer groups under fOutputLock, the same lock WriteFrame holds
 * while it reads them. The counters are atomics that GetStatistics reads.
 */
#include "platform/media/VideoInputNode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/media/BBuffer.h"
#include "platform/media/BBufferGroup.h"
#include "platform/media/BMediaRoster.h"
#include "platform/media/BTimeSource.h"
#include "platform/media/VideoPipeline.h"
#include "platform/support/Time.h"
#include "platform/support/Log.h"

namespace {
// Sent by the pipeline's bus thread to the node's own port.
constexpr int32 kSourceFailed = 0x40000500;
// Sent by the streaming thread when the source settled on a mode; the data is its text.
constexpr int32 kModeChosen = 0x40000501;
// Complete refuses a format whose width or height exceeds this many pixels.
constexpr uint32 kLargestSide = 8192;
// Number of buffers in the node's own group, made at each Connect and used when the consumer
// offers no group.
constexpr int32 kOwnBuffers = 3;
}  // namespace

// The rate is added to the parsed choice before the pipeline is built. On failure the pipeline's
// reason is logged, *node stays null and the pipeline's status is returned unchanged.
status_t VideoInputNode::Make(const char* setting, VideoInputNode** node, double rate) {
  if (node == nullptr) return B_BAD_VALUE;
  *node = nullptr;
  std::unique_ptr<VideoPipeline> pipeline;
  std::string why;
  VideoSourceChoice choice = ParseVideoSetting(setting);
  choice.rate = rate;
  status_t status = VideoPipeline::Create(choice, &pipeline, &why);
  if (status != B_OK) {
    Log(LogLevel::kError, "Zanvel: no video input: %s", why.c_str());
    return status;
  }
  *node = new VideoInputNode(std::move(pipeline));
  return B_OK;
}

// The output's source is this node's control port with id 0, and every hook compares the source it
// is given against it. The format stays a raw-video wildcard until a connection completes it.
VideoInputNode::VideoInputNode(std::unique_ptr<VideoPipeline> pipeline)
    : BMediaNode("Video Input"),
      BBufferProducer(B_MEDIA_RAW_VIDEO),
      fPipeline(std::move(pipeline)) {
  AddNodeKind(B_PHYSICAL_INPUT);
  SetPriority(B_URGENT_DISPLAY_PRIORITY);
  fOutput.source = {ControlPort(), 0};
  fOutput.destination = media_destination::null;
  fOutput.format.type = B_MEDIA_RAW_VIDEO;
  fOutput.format.u.raw_video = media_raw_video_format::wildcard;
  std::strncpy(fOutput.name, "video output", sizeof(fOutput.name) - 1);
}

// Quit ends the node's event loop first, so no hook can start capture again while the pipeline is
// being torn down.
VideoInputNode::~VideoInputNode() {
  Quit();
  // Stops the streaming thread before the buffers it writes into go.
  fPipeline.reset();
}

// Not made by an add-on, so there is no add-on to return and the internal id is 0.
BMediaAddOn* VideoInputNode::AddOn(int32* internalID) const {
  if (internalID) *internalID = 0;
  return nullptr;
}

// Returns a reference into the pipeline, so it stays valid only as long as the node does.
const std::string& VideoInputNode::SourceName() const {
  return fPipeline->Description();
}

// Each counter is loaded separately, so the four values can come from slightly different moments.
VideoInputNode::Statistics VideoInputNode::GetStatistics() const {
  return Statistics{fSent.load(), fDropped.load(), fLateNotices.load(), fFailures.load()};
}

// Node() is filled in only once the node is registered, so fOutput.node is set here and not in the
// constructor.
void VideoInputNode::NodeRegistered() {
  {
    std::lock_guard<std::mutex> lock(fOutputLock);
    fOutput.node = Node();
  }
  // At this point Mode() is normally still empty, so the web has no mode pop-up until the source
  // reports a mode and HandleMessage rebuilds it.
  BuildWeb();
  Run();
}

std::string VideoInputNode::Mode() const {
  std::lock_guard<std::mutex> lock(fModeLock);
  return fMode;
}

// Rebuilds the whole web from scratch, both on registration and on each new mode. Each continuous
// parameter's id is its index in the pipeline's control list, which is exactly the index that
// SetControl and GetControl take.
void VideoInputNode::BuildWeb() {
  auto* web = new BParameterWeb;
  BParameterGroup* group = web->MakeGroup(fPipeline->Description().c_str());
  // The mode is shown, not chosen here: a pop-up with the one the source runs in.
  const std::string mode = Mode();
  // The pop-up has a single item with value 0, which is what GetParameterValue always reports for
  // it.
  if (!mode.empty()) group->MakeDiscreteParameter(kModeParameter, "Mode")->AddItem(0, mode.c_str());
  std::vector<VideoPipeline::Control> controls = fPipeline->Controls();
  for (size_t i = 0; i < controls.size(); i++) {
    const VideoPipeline::Control& control = controls[i];
    // The range is the control's own minimum and maximum with a step of 1. Values that are set
    // come back through SetParameterValue, rounded to integers.
    group->MakeContinuousParameter(int32(i), control.name.c_str(), "", float(control.minimum),
                                   float(control.maximum), 1.0f);
  }
  SetParameterWeb(web);
}

// For a mode message, the data is the mode text without a terminating NUL, and its length is size.
// An unchanged mode returns early, so repeated caps events do not rebuild the web.
status_t VideoInputNode::HandleMessage(int32 code, const void* data, size_t size) {
  if (code == kModeChosen) {
    const std::string mode(static_cast<const char*>(data), size);
    {
      std::lock_guard<std::mutex> lock(fModeLock);
      if (mode == fMode) return B_OK;
      fMode = mode;
    }
    // Called after fModeLock is released because BuildWeb calls Mode(), which takes the same
    // non-recursive lock.
    BuildWeb();
    return B_OK;
  }
  // Halting closes the source, so the next start reopens it. The run state and the broadcast tell
  // the roster and applications that the node stopped by itself.
  if (code == kSourceFailed) {
    fFailures.fetch_add(1);
    StopCapture(true);
    SetRunState(B_STOPPED);
    if (BMediaRoster* roster = BMediaRoster::CurrentRoster())
      roster->Broadcast(B_MEDIA_NODE_STOPPED, Node());
    return B_OK;
  }
  // Any other code is offered to each base class in turn, and the first one to accept it wins.
  if (BBufferProducer::HandleMessage(code, data, size) == B_OK) return B_OK;
  if (BControllable::HandleMessage(code, data, size) == B_OK) return B_OK;
  if (BMediaNode::HandleMessage(code, data, size) == B_OK) return B_OK;
  HandleBadMessage(code, data, size);
  return B_ERROR;
}

void VideoInputNode::HandleEvent(const media_timed_event* event, bigtime_t, bool) {
  switch (event->type) {
    case BTimedEventQueue::B_START:
      // The start is skipped only when the node already counts as started and frames are already
      // flowing. A node that a failure stopped therefore starts again.
      if (RunState() != B_STARTED || !fCapturing.load()) StartCapture();
      break;
    case BTimedEventQueue::B_STOP:
      // Pausing, unlike halting, keeps the source open with its negotiated mode, so the next start
      // resumes without reopening it.
      StopCapture(false);
      break;
    case BTimedEventQueue::B_SEEK:
      // The position is in microseconds; the pipeline refuses to seek a live source, and the
      // result is ignored here.
      fPipeline->Seek(event->bigdata);
      break;
    case BTimedEventQueue::B_PARAMETER: {
      // data holds the control index and bigdata the value rounded by SetParameterValue;
      // SetControl clamps the value to the channel's range. The change time is recorded only when
      // SetControl succeeds.
      if (fPipeline->SetControl(int32(event->data), int32(event->bigdata)) == B_OK)
        fLastParameterChange = TimeSource()->Now();
      break;
    }
    default:
      break;
  }
}

// The size is read under the lock because the connection hooks can change it. The 320×240 default
// matches the size Complete fills in.
void VideoInputNode::StartCapture() {
  uint32 width, height;
  {
    std::lock_guard<std::mutex> lock(fOutputLock);
    width = fOutput.format.u.raw_video.display.line_width;
    height = fOutput.format.u.raw_video.display.line_count;
  }
  if (width == 0 || height == 0) {
    // Not connected: capture at the default size so that a later connection finds it running.
    width = 320;
    height = 240;
  }
  // The callbacks capture this and stay in the pipeline until the next Play. The mode text sent to
  // the port is cut to 200 bytes, and the zero timeout means a full port drops it.
  status_t status = fPipeline->Play(
      width, height,
      [this](const uint8_t* pixels, size_t bytesPerRow, uint32 w, uint32 h, int64_t capturedAgo) {
        WriteFrame(pixels, bytesPerRow, w, h, capturedAgo);
      },
      [this](const std::string& message) {
        Log(LogLevel::kWarn, "Zanvel: %s", message.c_str());
        // Runs on the bus thread, so it only posts to the control port with a one-second timeout.
        // HandleMessage does the stopping on the control thread.
        write_port_etc(ControlPort(), kSourceFailed, nullptr, 0, 1000000);
      },
      [this](const std::string& mode) {
        // The streaming thread does not wait for the node: a full port loses the news.
        write_port_etc(ControlPort(), kModeChosen, mode.data(), std::min(mode.size(), size_t(200)), 0);
      });
  if (status != B_OK) {
    // The bus reports why; the failure message stops the node.
    Log(LogLevel::kWarn, "Zanvel: the video input cannot start");
  }
  // The pipeline is already playing by now, so any frame that arrives before this store is
  // discarded by WriteFrame's check. The release order pairs with the acquire in WriteFrame.
  fCapturing.store(status == B_OK, std::memory_order_release);
}

void VideoInputNode::StopCapture(bool close) {
  // Cleared before the state change, so frames still in flight are discarded. Closing puts the
  // pipeline in its null state, and the next Play reopens the source and chooses its mode again.
  fCapturing.store(false, std::memory_order_release);
  if (close)
    fPipeline->Halt();
  else
    fPipeline->Pause();
}

void VideoInputNode::WriteFrame(const uint8_t* pixels, size_t bytesPerRow, uint32 width,
                                uint32 height, int64_t capturedAgo) {
  // Runs on the streaming thread for each frame. Frames that come while capture is off, or while
  // the output is unconnected or disabled, are discarded without being counted as dropped.
  if (!fCapturing.load(std::memory_order_acquire)) return;
  bigtime_t began = system_time();
  // The frame is due the moment it is here; the run mode's delay is not added to it.
  const bigtime_t arrival = TimeSource()->Now();
  std::lock_guard<std::mutex> lock(fOutputLock);
  if (!fConnected || !fEnabled) return;
  BBuffer* buffer = nullptr;
  if (fConsumerGroup) {
    // A timeout of 0 means the request never waits, so a group with no free buffer costs this
    // frame.
    buffer = fConsumerGroup->RequestBuffer(fFrameSize, 0);
    // The consumer ended its group (it made new buffers): fall back on ours.
    if (buffer == nullptr && fConsumerGroup->RequestError() == B_MEDIA_BAD_BUFFER)
      fConsumerGroup.reset();
  }
  // The own group is used only when there is no consumer group at all. A consumer group that is
  // merely full drops the frame instead of mixing buffers from two groups.
  if (buffer == nullptr && !fConsumerGroup && fOwnGroup)
    buffer = fOwnGroup->RequestBuffer(fFrameSize, 0);
  if (buffer == nullptr) {
    fDropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const media_video_display_info& display = fOutput.format.u.raw_video.display;
  // Copies the narrowest of four widths: the format's pixel row, the frame's pixel row, the source
  // stride and the destination stride. For example, at 320×240 with 1280-byte strides on both
  // sides, 1280 bytes are copied per row.
  size_t rowBytes = std::min({size_t(display.line_width) * 4, size_t(width) * 4, bytesPerRow,
                              size_t(display.bytes_per_row)});
  // Copies no more rows than both the frame and the format have.
  uint32 rows = std::min(height, display.line_count);
  auto* data = static_cast<uint8*>(buffer->Data());
  size_t room = buffer->SizeAvailable();
  uint32 row = 0;
  for (; row < rows; row++) {
    size_t offset = size_t(row) * display.bytes_per_row;
    // Stops before any row that would run past the buffer's end.
    if (offset + rowBytes > room) break;
    std::memcpy(data + offset, pixels + size_t(row) * bytesPerRow, rowBytes);
  }
  media_header* header = buffer->Header();
  header->type = B_MEDIA_RAW_VIDEO;
  // Counts the whole rows copied at the destination stride, capped at the buffer's size; for
  // example, 240 rows × 1280 bytes gives 307200.
  header->size_used = uint32(std::min(size_t(row) * display.bytes_per_row, room));
  header->time_source = TimeSource()->ID();
  header->start_time = arrival;
  // capturedAgo is 0 when the pipeline has no usable stamp, and then the capture time equals the
  // arrival time.
  header->capture_time = arrival - capturedAgo;
  // A buffer that could not be sent goes back to its group, and the frame counts as dropped.
  if (SendBuffer(buffer, fOutput.source, fOutput.destination) != B_OK) {
    buffer->Recycle();
    fDropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  fSent.fetch_add(1, std::memory_order_relaxed);
  bigtime_t took = system_time() - began;
  bigtime_t average = fProcessingLatency.load(std::memory_order_relaxed);
  // Moving average that weighs each new sample by 1/8. For example, an average of 2000 µs and a
  // frame that took 1000 µs gives (14000 + 1000) / 8 = 1875 µs.
  fProcessingLatency.store((average * 7 + took) / 8, std::memory_order_relaxed);
}

// Fills in the wildcards: the type becomes raw video, the colour space RGB32, the size 320×240,
// and bytes_per_row becomes width × 4 (2560 for a width of 640). The orientation becomes top-left
// and the pixel aspect 1:1. Anything that cannot be met is refused.
status_t VideoInputNode::Complete(media_format* format) {
  if (format->type == B_MEDIA_NO_TYPE || format->type == B_MEDIA_UNKNOWN_TYPE)
    format->type = B_MEDIA_RAW_VIDEO;
  if (format->type != B_MEDIA_RAW_VIDEO) return B_MEDIA_BAD_FORMAT;
  media_video_display_info& display = format->u.raw_video.display;
  if (display.format == B_NO_COLOR_SPACE) display.format = B_RGB32;
  // The pipeline delivers 32-bit pixels only.
  if (display.format != B_RGB32) return B_MEDIA_BAD_FORMAT;
  if (display.line_width == 0) display.line_width = 320;
  if (display.line_count == 0) display.line_count = 240;
  if (display.line_width > kLargestSide || display.line_count > kLargestSide)
    return B_MEDIA_BAD_FORMAT;
  if (display.bytes_per_row == 0) display.bytes_per_row = display.line_width * 4;
  // Padding at the end of each row is allowed, but a row shorter than its pixels is refused.
  if (display.bytes_per_row < display.line_width * 4) return B_MEDIA_BAD_FORMAT;
  if (format->u.raw_video.orientation == 0)
    format->u.raw_video.orientation = B_VIDEO_TOP_LEFT_RIGHT;
  if (format->u.raw_video.pixel_width_aspect == 0) format->u.raw_video.pixel_width_aspect = 1;
  if (format->u.raw_video.pixel_height_aspect == 0) format->u.raw_video.pixel_height_aspect = 1;
  return B_OK;
}

status_t VideoInputNode::FormatProposal(const media_source& output, media_format* format) {
  if (output != fOutput.source) return B_MEDIA_BAD_SOURCE;
  return Complete(format);
}

status_t VideoInputNode::GetNextOutput(int32* cookie, media_output* output) {
  // There is only one output: cookie 0 yields it, and any later cookie gives B_BAD_INDEX.
  if (*cookie != 0) return B_BAD_INDEX;
  std::lock_guard<std::mutex> lock(fOutputLock);
  *output = fOutput;
  (*cookie)++;
  return B_OK;
}

status_t VideoInputNode::DisposeOutputCookie(int32) { return B_OK; }

status_t VideoInputNode::SetBufferGroup(const media_source& source, BBufferGroup* group) {
  // Ownership of the group is taken at once, so it is deleted on every path that refuses it. A
  // null group withdraws the consumer's group, and frames then go to the node's own group.
  std::unique_ptr<BBufferGroup> offered(group);
  if (source != fOutput.source) return B_MEDIA_BAD_SOURCE;
  std::lock_guard<std::mutex> lock(fOutputLock);
  if (offered) {
    // Every buffer must hold a whole frame.
    int32 count = 0;
    offered->CountBuffers(&count);
    // The vector has at least one element, so data() is valid even when the group reports no
    // buffers.
    std::vector<BBuffer*> buffers(size_t(std::max(count, int32(1))), nullptr);
    offered->GetBufferList(count, buffers.data());
    for (int32 i = 0; i < count; i++)
      if (buffers[size_t(i)] == nullptr || buffers[size_t(i)]->SizeAvailable() < fFrameSize)
        return B_MEDIA_BAD_BUFFER;
  }
  fConsumerGroup = std::move(offered);
  return B_OK;
}

status_t VideoInputNode::PrepareToConnect(const media_source& what, const media_destination& where,
                                          media_format* format, media_source* source, char* name) {
  if (what != fOutput.source) return B_MEDIA_BAD_SOURCE;
  std::lock_guard<std::mutex> lock(fOutputLock);
  // Setting the destination reserves the output, so a second connection is refused until Connect
  // fails or Disconnect runs.
  if (fOutput.destination != media_destination::null) return B_MEDIA_ALREADY_CONNECTED;
  status_t status = Complete(format);
  if (status != B_OK) return status;
  fOutput.destination = where;
  fOutput.format = *format;
  // The consumer may offer its buffers before the connection completes: judge them by this.
  fFrameSize = format->u.raw_video.display.bytes_per_row * format->u.raw_video.display.line_count;
  *source = fOutput.source;
  std::snprintf(name, B_MEDIA_NAME_LENGTH, "%s", fOutput.name);
  return B_OK;
}

void VideoInputNode::Connect(status_t error, const media_source& source,
                             const media_destination& destination, const media_format& format,
                             char* name) {
  if (source != fOutput.source) return;
  bool restart = false;
  {
    std::lock_guard<std::mutex> lock(fOutputLock);
    // On error the reservation and any offered group are released.
    if (error != B_OK) {
      fOutput.destination = media_destination::null;
      fConsumerGroup.reset();
      return;
    }
    const media_video_display_info& display = format.u.raw_video.display;
    // A restart is needed only while capturing and only when the final size differs from the one
    // stored in fOutput.
    restart = fCapturing.load() &&
              (display.line_width != fOutput.format.u.raw_video.display.line_width ||
               display.line_count != fOutput.format.u.raw_video.display.line_count);
    fOutput.destination = destination;
    fOutput.format = format;
    fFrameSize = display.bytes_per_row * display.line_count;
    // Replaces any earlier own group with kOwnBuffers buffers of the new frame size.
    fOwnGroup.reset(new BBufferGroup(fFrameSize, kOwnBuffers));
    fConnected = true;
    std::snprintf(name, B_MEDIA_NAME_LENGTH, "%s", fOutput.name);
  }
  // Frames of the new size need the pipeline to negotiate again.
  if (restart) {
    fPipeline->Halt();
    StartCapture();
  }
}

void VideoInputNode::Disconnect(const media_source& what, const media_destination& where) {
  std::lock_guard<std::mutex> lock(fOutputLock);
  if (what != fOutput.source || where != fOutput.destination) return;
  // The own group and the frame size are kept; clearing fConnected alone stops WriteFrame from
  // sending.
  fConnected = false;
  fOutput.destination = media_destination::null;
  fConsumerGroup.reset();
}

void VideoInputNode::LateNoticeReceived(const media_source& what, bigtime_t howMuch, bigtime_t) {
  if (what != fOutput.source) return;
  // A recording keeps its time stamps; the consumer reports each frame it dropped, which
  // is a frame lost like one that found no buffer.
  fLateNotices.fetch_add(1, std::memory_order_relaxed);
  // The lateness amount is not used, and the run mode is left unchanged.
  fDropped.fetch_add(1, std::memory_order_relaxed);
  (void)howMuch;
}

void VideoInputNode::EnableOutput(const media_source& what, bool enabled) {
  if (what != fOutput.source) return;
  std::lock_guard<std::mutex> lock(fOutputLock);
  // Read by WriteFrame under the same lock; while the output is disabled, frames are discarded
  // without being counted.
  fEnabled = enabled;
}

status_t VideoInputNode::GetLatency(bigtime_t* latency) {
  status_t status = BBufferProducer::GetLatency(latency);
  // Adds the smoothed time WriteFrame spends per frame and the event latency to the base
  // producer's latency.
  if (status == B_OK) *latency += fProcessingLatency.load(std::memory_order_relaxed) + EventLatency();
  return status;
}

status_t VideoInputNode::GetParameterValue(int32 id, bigtime_t* lastChange, void* value,
                                           size_t* ioSize) {
  // The caller must leave room for at least a float's worth of bytes.
  if (ioSize == nullptr || *ioSize < sizeof(float)) return B_NO_MEMORY;
  if (id == kModeParameter) {
    // The mode pop-up has only item 0, so that is always its value.
    const int32 only = 0;
    std::memcpy(value, &only, sizeof(only));
    *ioSize = sizeof(only);
    if (lastChange) *lastChange = 0;
    return B_OK;
  }
  int32 current;
  status_t status = fPipeline->GetControl(id, &current);
  if (status != B_OK) return status;
  float asFloat = float(current);
  std::memcpy(value, &asFloat, sizeof(asFloat));
  *ioSize = sizeof(asFloat);
  // fLastParameterChange is shared by all controls, so it gives the time of the last successful
  // change to any of them.
  if (lastChange) *lastChange = fLastParameterChange;
  return B_OK;
}

void VideoInputNode::SetParameterValue(int32 id, bigtime_t when, const void* value, size_t size) {
  // The mode parameter is read-only, and data shorter than a float is ignored.
  if (size < sizeof(float) || id == kModeParameter) return;
  float asFloat;
  std::memcpy(&asFloat, value, sizeof(asFloat));
  media_timed_event event(when, BTimedEventQueue::B_PARAMETER);
  event.data = id;
  // Rounds half away from zero: 2.5 becomes 3 and -2.5 becomes -3. The change is queued for the
  // time `when` and applied in HandleEvent.
  event.bigdata = bigtime_t(asFloat + (asFloat < 0 ? -0.5f : 0.5f));
  EventQueue()->AddEvent(event);
}
