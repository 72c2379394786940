/*
 * Receives raw video frames from a producer node, passes each on-time frame to the interpreter,
 * then draws it in the video view. Connected and FormatChanged build three ring bitmaps whose
 * memory backs a buffer group, and that group is offered to the producer. BufferReceived queues
 * each arriving buffer as a timed event. HandleEvent, on the node's own event thread, finds which
 * ring bitmap the buffer is or copies a foreign buffer into one, drops stale or superseded frames,
 * and sends the kept ones through ProcessBitmap. The tuning sliders are read for every processed
 * frame, and the handling time of each buffer feeds the latency the node reports.
 */
#include "capture/VideoConsumer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analysis/GrayscaleImage.h"
#include "analysis/RGBAImage.h"
#include "capture/Tuning.h"
#include "platform/interface/BBitmap.h"
#include "platform/interface/BView.h"
#include "platform/interface/BWindow.h"
#include "interpreter/ImageInterpreter.h"
#include "platform/media/BBuffer.h"
#include "platform/media/BBufferGroup.h"
#include "platform/media/BTimeSource.h"
#include "platform/support/Time.h"

// The input format advertised before any connection; Connected replaces it with the negotiated
// format.
const media_raw_video_format vid_format = {
    0,                       // field_rate
    1,                       // interlace
    0,                       // first_active
    239,                     // last_active
    B_VIDEO_TOP_LEFT_RIGHT,  // orientation
    1,                       // pixel_width_aspect
    1,                       // pixel_height_aspect
    {B_RGB16, 320, 240, 320 * 4, 0, 0, 0},
};

VideoConsumer::VideoConsumer(const char* name, BView* view, ImageInterpreter* interpreter,
                             const Tuning* tuning, BMediaAddOn* addOn, uint32 internalID)
    : BMediaNode(name),
      BMediaEventLooper(),
      BBufferConsumer(B_MEDIA_RAW_VIDEO),
      fInternalID(internalID),
      fAddOn(addOn),
      fInterpreter(interpreter),
      fTuning(tuning),
      fWindow(nullptr),
      fView(view) {
  std::printf("VideoConsumer::VideoConsumer\n");
  AddNodeKind(B_PHYSICAL_OUTPUT);
  SetEventLatency(0);
  // The window is taken from the view once, here. HandleEvent locks it before drawing and the
  // destructor closes it; a null view leaves out both the window and all drawing.
  fWindow = view ? view->Window() : nullptr;
  SetPriority(B_DISPLAY_PRIORITY);
}

VideoConsumer::~VideoConsumer() {
  std::printf("VideoConsumer::~VideoConsumer\n");
  // Quit stops the node's event thread first, so no HandleEvent can run while the window, the
  // buffers and the bitmaps are torn down.
  Quit();
  if (fWindow) {
    std::printf("Locking the window\n");
    // BWindow::Quit needs the window locked and deletes it, so the pointer is cleared; if the lock
    // fails, the window is left alone.
    if (fWindow->Lock()) {
      std::printf("Closing the window\n");
      fWindow->Quit();
      fWindow = nullptr;
    }
  }
  DeleteBuffers();
  delete myBitmap;
  myBitmap = nullptr;
  delete fImage;  // it wraps myBitmap's pixels and frees nothing itself
  fImage = nullptr;
}

BMediaAddOn* VideoConsumer::AddOn(int32* internalID) const {
  std::printf("VideoConsumer::AddOn\n");
  // internalID may be null, and then only the add-on is returned.
  if (internalID) *internalID = int32(fInternalID);
  return fAddOn;
}

void VideoConsumer::NodeRegistered() {
  std::printf("VideoConsumer::NodeRegistered\n");
  // The single input is addressed by this node's control port with id 0, and it has no source
  // until Connected.
  fInput.destination.port = ControlPort();
  fInput.destination.id = 0;
  fInput.source = media_source::null;
  fInput.format.type = B_MEDIA_RAW_VIDEO;
  fInput.format.u.raw_video = vid_format;
  // Starts the event loop thread, which runs HandleEvent for the queued buffers.
  Run();
}

status_t VideoConsumer::HandleMessage(int32 code, const void* data, size_t size) {
  // Each base class gets the message in turn, and the first to return B_OK has handled it; only a
  // message that neither knows is reported as bad.
  if (BMediaNode::HandleMessage(code, data, size) == B_OK) return B_OK;
  if (BBufferConsumer::HandleMessage(code, data, size) == B_OK) return B_OK;
  HandleBadMessage(code, data, size);
  return B_ERROR;
}

status_t VideoConsumer::RequestCompleted(const media_request_info& info) {
  std::printf("VideoConsumer::RequestCompleted\n");
  // A refused SetOutputBuffersFor means the producer keeps its own buffers; HandleEvent then finds
  // no match in fBufferMap and copies every frame.
  if (info.what == media_request_info::B_SET_OUTPUT_BUFFERS_FOR && info.status != B_OK)
    std::printf("VideoConsumer::RequestCompleted: Not using our buffers!\n");
  return B_OK;
}

status_t VideoConsumer::AcceptFormat(const media_destination& dest, media_format* format) {
  std::printf("VideoConsumer::AcceptFormat\n");
  if (dest != fInput.destination) {
    std::printf("VideoConsumer::AcceptFormat - BAD DESTINATION\n");
    return B_MEDIA_BAD_DESTINATION;
  }
  if (format->type == B_MEDIA_NO_TYPE) format->type = B_MEDIA_RAW_VIDEO;
  if (format->type != B_MEDIA_RAW_VIDEO) {
    std::printf("VideoConsumer::AcceptFormat - BAD FORMAT\n");
    return B_MEDIA_BAD_FORMAT;
  }
  color_space space = format->u.raw_video.display.format;
  if (space != B_RGB32 && space != B_RGB16 && space != B_RGB15 && space != B_GRAY8 &&
      space != media_raw_video_format::wildcard.display.format) {
    std::printf("AcceptFormat - not a format we know about!\n");
    return B_MEDIA_BAD_FORMAT;
  }
  // A wildcard colour space is narrowed to B_RGB16, so a producer that left it open learns the
  // space it must send; the other fields are untouched.
  if (space == media_raw_video_format::wildcard.display.format)
    format->u.raw_video.display.format = B_RGB16;
  char text[256];
  string_for_format(*format, text, sizeof(text));
  std::printf("VideoConsumer::AcceptFormat: %s\n", text);
  return B_OK;
}

status_t VideoConsumer::GetNextInput(int32* cookie, media_input* input) {
  std::printf("VideoConsumer::GetNextInput\n");
  // There is only one input: cookie 0 yields it and becomes 1, and the next call ends the
  // enumeration with B_MEDIA_BAD_DESTINATION.
  if (*cookie <= 0) {
    fInput.node = Node();
    fInput.destination.id = *cookie;
    std::snprintf(fInput.name, sizeof(fInput.name), "Video Consumer");
    *input = fInput;
    (*cookie)++;
    return B_OK;
  }
  std::printf("VideoConsumer::GetNextInput - - BAD INDEX\n");
  return B_MEDIA_BAD_DESTINATION;
}

void VideoConsumer::DisposeInputCookie(int32) {}

void VideoConsumer::ProducerDataStatus(const media_destination&, int32, bigtime_t) {
  std::printf("VideoConsumer::ProducerDataStatus\n");
}

status_t VideoConsumer::GetLatencyFor(const media_destination& dest, bigtime_t* latency,
                                      media_node_id* timeSource) {
  std::printf("VideoConsumer::GetLatencyFor\n");
  // fLatency is the running average kept by HandleEvent, so the producer learns how long a frame
  // takes here.
  if (dest != fInput.destination) return B_MEDIA_BAD_DESTINATION;
  *latency = fLatency;
  *timeSource = TimeSource()->ID();
  return B_OK;
}

status_t VideoConsumer::Connected(const media_source& producer, const media_destination& where,
                                  const media_format& format, media_input* input) {
  std::printf("VideoConsumer::Connected\n");
  (void)where;
  fInput.source = producer;
  fInput.format = format;
  fInput.node = Node();
  std::snprintf(fInput.name, sizeof(fInput.name), "Video Consumer");
  *input = fInput;

  // The ring buffers are made for the negotiated format before they are offered; if they cannot be
  // made, the connection is refused.
  if (CreateBuffers(format) != B_OK) {
    std::printf("VideoConsumer::Connected - COULDN'T CREATE BUFFERS\n");
    return B_ERROR;
  }
  // The answer comes back through RequestCompleted; until then, and after a refusal, frames
  // that are not ours are copied.
  int32 userData = 0;
  int32 changeTag = 1;
  // The group is offered with will-reclaim set. fConnectionActive is what lets HandleEvent process
  // frames from now on.
  SetOutputBuffersFor(producer, fInput.destination, fBufferGroup, &userData, &changeTag, true);
  fConnectionActive = true;
  std::printf("VideoConsumer::Connected - EXIT\n");
  return B_OK;
}

void VideoConsumer::Disconnected(const media_source& producer, const media_destination& where) {
  std::printf("VideoConsumer::Disconnected\n");
  // Only a disconnect of this very link clears the source; with fConnectionActive false,
  // HandleEvent recycles any frame still queued.
  if (where == fInput.destination && producer == fInput.source) {
    fInput.source = media_source::null;
    fConnectionActive = false;
  }
}

status_t VideoConsumer::FormatChanged(const media_source& producer,
                                      const media_destination& consumer, int32,
                                      const media_format& format) {
  std::printf("VideoConsumer::FormatChanged\n");
  if (consumer != fInput.destination) return B_MEDIA_BAD_DESTINATION;
  if (producer != fInput.source) return B_MEDIA_BAD_SOURCE;
  fInput.format = format;
  // A new format rebuilds the ring bitmaps and the analysis image. The new group is not offered to
  // the producer here, so frames in the producer's buffers take the copying path.
  return CreateBuffers(format);
}

status_t VideoConsumer::CreateBuffers(const media_format& format) {
  std::printf("VideoConsumer::CreateBuffers\n");
  // Whatever buffers a previous connection or format left are dropped first, so every call starts
  // from none.
  DeleteBuffers();

  status_t status = B_OK;
  uint32 space = uint32(format.u.raw_video.display.format);
  uint32 width = format.u.raw_video.display.line_width;
  uint32 height = format.u.raw_video.display.line_count;
  std::printf("VideoConsumer::CreateBuffers - Colorspace = %d\n", int(space));

  fBufferGroup = new BBufferGroup();
  status = fBufferGroup->InitCheck();
  if (status != B_OK) {
    std::printf("VideoConsumer::CreateBuffers - ERROR CREATING BUFFER GROUP\n");
    return status;
  }
  // Bounds are inclusive: a 320 x 240 frame gives 0..319 by 0..239.
  BRect bounds(0, 0, float(width - 1), float(height - 1));
  for (uint32 i = 0; i < 3; i++) {
    // Each ring bitmap asks for contiguous memory, so area_for finds one area that holds all its
    // pixels, and the buffer group clones that area as a media buffer.
    fRingBitmaps[i] = new BBitmap(bounds, color_space(space), false, true);
    if (!fRingBitmaps[i]->IsValid()) {
      std::printf("VideoConsumer::CreateBuffers - ERROR CREATING VIDEO RING BUFFER: %08x\n",
                  unsigned(status));
      return B_ERROR;
    }
    buffer_clone_info info;
    info.buffer = 0;
    info.area = area_for(fRingBitmaps[i]->Bits());
    info.offset = 0;
    info.size = size_t(fRingBitmaps[i]->BitsLength());
    // The flags carry the ring index, 0 to 2.
    info.flags = int32(i);
    if (info.area == -1) std::printf("VideoConsumer::CreateBuffers - ERROR IN AREA_FOR\n");
    status = fBufferGroup->AddBuffer(info);
    if (status != B_OK) {
      std::printf("VideoConsumer::CreateBuffers - ERROR ADDING BUFFER TO GROUP\n");
      return status;
    }
    std::printf("VideoConsumer::CreateBuffers - SUCCESSFUL ADD BUFFER TO GROUP\n");
  }

  BBuffer* buffers[3] = {nullptr, nullptr, nullptr};
  // fBufferMap[j] is paired with fRingBitmaps[j], which is how HandleEvent turns an incoming
  // buffer back into a bitmap index. If the list cannot be had, the map stays empty and every
  // frame is handled as foreign, in ring bitmap 0.
  status = fBufferGroup->GetBufferList(3, buffers);
  if (status == B_OK) {
    for (int j = 0; j < 3; j++) {
      if (buffers[j] == nullptr) {
        std::printf("VideoConsumer::CreateBuffers ERROR MAPPING RING BUFFER\n");
        return B_ERROR;
      }
      fBufferMap[j] = buffers[j];
      std::printf(" j = %d buffer = %08lx\n", j, static_cast<unsigned long>(
                                                     reinterpret_cast<uintptr_t>(buffers[j])));
    }
  } else {
    std::printf("VideoConsumer::CreateBuffers ERROR IN GET BUFFER LIST\n");
  }

  delete myBitmap;
  myBitmap = nullptr;
  delete fImage;
  fImage = nullptr;
  // myBitmap has the frame's size and colour space. fImage wraps its pixels and is the target of
  // ProcessBitmap's assignment, while myBitmap is what the video view draws.
  myBitmap = new BBitmap(bounds, color_space(space), false, true);
  if (!myBitmap->IsValid()) {
    std::printf("VideoCondumer::CreateBuffers ERROR IN MAKING myBitmap\n");
    std::printf("VideoConsumer::CreateBuffers - EXIT\n");
    return B_ERROR;
  }
  // Width and height come back from the inclusive bounds: right 319 gives 320.
  int imageWidth = int(myBitmap->Bounds().right + 1);
  int imageHeight = int(myBitmap->Bounds().bottom + 1);
  int bytesPerRow = int(myBitmap->BytesPerRow());
  // Only B_GRAY8 and B_RGB32 get an analysis image. For any other space, fImage stays null and
  // B_ERROR is returned, and HandleEvent then recycles every frame unread.
  switch (space) {
    case B_GRAY8:
      fImage = new GrayscaleImage(myBitmap->Bits(), imageWidth, imageHeight, bytesPerRow);
      break;
    case B_RGB32:
      fImage = new RGBAImage(myBitmap->Bits(), imageWidth, imageHeight, bytesPerRow);
      break;
    default:
      std::printf("VideoConsumer::CreateBuffers BAD COLOR_SPACE\n");
      status = B_ERROR;
      break;
  }
  std::printf("VideoConsumer::CreateBuffers - EXIT\n");
  return status;
}

void VideoConsumer::DeleteBuffers() {
  std::printf("VideoConsumer::DeleteBuffers\n");
  if (fBufferGroup) {
    // The group goes first: its buffers use the ring bitmaps' memory.
    delete fBufferGroup;
    fBufferGroup = nullptr;
    for (BBitmap*& bitmap : fRingBitmaps) {
      delete bitmap;
      bitmap = nullptr;
    }
    // The map is emptied so that no pointer to a deleted buffer can match an incoming one.
    for (BBuffer*& buffer : fBufferMap) buffer = nullptr;
  }
  std::printf("VideoConsumer::DeleteBuffers - EXIT\n");
}

void VideoConsumer::BufferReceived(BBuffer* buffer) {
  // A stopped node keeps no frame: the buffer goes straight back to the producer.
  if (RunState() == B_STOPPED) {
    buffer->Recycle();
    return;
  }
  // The event is due at the frame's start time. B_RECYCLE_BUFFER makes a flushed event still
  // recycle its buffer.
  media_timed_event event(buffer->Header()->start_time, BTimedEventQueue::B_HANDLE_BUFFER, buffer,
                          BTimedEventQueue::B_RECYCLE_BUFFER);
  EventQueue()->AddEvent(event);
}

bigtime_t VideoConsumer::NextLatency(bigtime_t latency, bigtime_t elapsed) {
  // This is an exponential moving average with 0.3 on the newest time: a latency of 10000 and an
  // elapsed time of 20000 give 7000 + 6000 = 13000 microseconds.
  const float weight = 0.3f;
  long double average = static_cast<long double>(latency) * (1.0L - weight) +
                        static_cast<long double>(elapsed) * weight;
  return static_cast<bigtime_t>(average);
}

void VideoConsumer::HandleEvent(const media_timed_event* event, bigtime_t, bool) {
  switch (event->type) {
    case BTimedEventQueue::B_START:
      std::printf("VideoConsumer::HandleEvent - START\n");
      break;
    case BTimedEventQueue::B_STOP:
      std::printf("VideoConsumer::HandleEvent - STOP\n");
      // Stopping flushes every queued buffer event, and each one's cleanup recycles its buffer, so
      // no old frame is handled after a later start.
      EventQueue()->FlushEvents(event->event_time, BTimedEventQueue::B_ALWAYS, true,
                                BTimedEventQueue::B_HANDLE_BUFFER);
      break;
    case BTimedEventQueue::B_HANDLE_BUFFER: {
      // The whole handling of this buffer, kept or dropped, is timed for fLatency.
      bigtime_t began = system_time();
      auto* buffer = static_cast<BBuffer*>(event->pointer);
      if (buffer == nullptr) break;
      // Before a connection, after a disconnect, or without an analysis image, the frame goes back
      // unread.
      if (RunState() != B_STARTED || !fConnectionActive || fImage == nullptr) {
        buffer->Recycle();
        break;
      }
      // A buffer not found in fBufferMap keeps index 0, so all of the producer's own buffers are
      // copied into the first ring bitmap.
      int index = 0;
      fOurBuffers = false;
      for (int i = 0; i < 3; i++) {
        if (fBufferMap[i] == buffer) {
          fOurBuffers = true;
          index = i;
          break;
        }
      }
      bigtime_t start = buffer->Header()->start_time;
      // A newer frame already waits: this one is stale, and the newest is what counts.
      const bool superseded = EventQueue()->EventCount(BTimedEventQueue::B_HANDLE_BUFFER) > 0;
      // Offline, every frame counts. Otherwise its start time must lie within kLatenessWindow on
      // either side of now, so a frame that is too early is dropped as well as one that is too
      // late.
      bool inTime = RunMode() == B_OFFLINE ||
                    (start - kLatenessWindow < TimeSource()->Now() &&
                     TimeSource()->Now() < start + kLatenessWindow);
      // A missing ring bitmap (buffers not built) drops the frame as well.
      if (inTime && !superseded && fRingBitmaps[index] != nullptr) {
        if (!fOurBuffers) {
          // A buffer of the producer's own: copy no more than it holds.
          size_t length = std::min(size_t(fRingBitmaps[index]->BitsLength()),
                                   buffer->SizeAvailable());
          std::memcpy(fRingBitmaps[index]->Bits(), buffer->Data(), length);
        }
        // The interpreter measures its outputs from the frame's arrival, and stamps what
        // wants it with the capture time.
        const bigtime_t captured = buffer->Header()->capture_time;
        fInterpreter->SetFrameTimes(TimeSource()->RealTimeFor(start, 0),
                                    TimeSource()->RealTimeFor(captured != 0 ? captured : start, 0));
        ProcessBitmap(fRingBitmaps[index]);
        // The window lock serialises drawing with the window's own thread; if it cannot be taken,
        // the frame is analysed but not shown.
        if (fWindow && fWindow->Lock()) {
          // Nobody sees a hidden view (a run without windows): spare the copy.
          if (!fView->IsHidden())
            fView->DrawBitmap(myBitmap);
          fWindow->Unlock();
        }
      } else {
        std::printf("VidConsumer::HandleEvent - DROPPED FRAME\n");
        // The producer counts every report as a dropped frame.
        if (superseded || TimeSource()->Now() > start)
          NotifyLateProducer(fInput.source, TimeSource()->Now() - start, TimeSource()->Now());
      }
      buffer->Recycle();
      // The average is updated for dropped frames too, after the buffer is recycled.
      fLatency = NextLatency(fLatency, system_time() - began);
      break;
    }
    default:
      std::printf("VideoConsumer::HandleEvent - BAD EVENT\n");
      break;
  }
}

void VideoConsumer::ProcessBitmap(BBitmap* frame) {
  int width = int(frame->Bounds().right + 1);
  int height = int(frame->Bounds().bottom + 1);
  // Each frame is wrapped in the class of the analysis image, so grey frames reach a grey
  // analysis image instead of failing the assignment.
  if (frame->ColorSpace() == B_GRAY8) {
    // The wrapper points at the ring bitmap's pixels in place, with that bitmap's own row stride.
    GrayscaleImage wrapped(frame->Bits(), width, height, frame->BytesPerRow());
    *fImage = wrapped;
  } else {
    RGBAImage wrapped(frame->Bits(), width, height, frame->BytesPerRow());
    *fImage = wrapped;
  }
  // Without tuning, the interpreter keeps the values it already has. Relaxed loads are enough,
  // since each slider value stands alone and a frame may see one change before another.
  if (fTuning) {
    fInterpreter->SetSmoothingAlpha(fTuning->fSmoothingAlpha.load(std::memory_order_relaxed));
    fInterpreter->SetContrastThreshold(fTuning->fContrastThreshold.load(std::memory_order_relaxed));
    fInterpreter->SetTemporalBlendingAmount(
        fTuning->fTemporalBlending.load(std::memory_order_relaxed));
  }
  fInterpreter->Interpret(fImage);
}
