/*
 * A video consumer node that logs what reaches it so test threads can inspect it. BufferReceived
 * and RequestCompleted run on the node's side: each appends to its list under fLock, then signals
 * fChanged. The test thread reads those lists through Frames, WaitForFrames and Completions. The
 * input has only a null destination until NodeRegistered gives it the control port, so format,
 * latency and connect calls before registration answer B_MEDIA_BAD_DESTINATION. When a buffer size
 * was given, Connected hands the producer a group of three buffers, and the producer's answer
 * arrives later as a completion.
 */
#pragma once
// A consumer node for the media kit's tests: it offers a group of its own buffers (or none),
// records every buffer it receives and every answer to its requests, and recycles at once.

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/BBuffer.h"
#include "platform/media/BBufferConsumer.h"
#include "platform/media/BBufferGroup.h"
#include "platform/media/BMediaEventLooper.h"
#include "platform/media/BTimeSource.h"
#include "platform/support/Time.h"

class TestSink : public BMediaEventLooper, public BBufferConsumer {
 public:
  struct Frame {
    media_buffer_id id;
    bool ours;
    bigtime_t startTime;
    bigtime_t arrival;  // performance time on arrival
    size_t sizeUsed;
    uint32 firstPixel;
    bigtime_t captureTime;
  };

  // bufferSize 0: offer no group; otherwise three buffers of that size.
  explicit TestSink(size_t bufferSize) : BMediaNode("test sink"), BBufferConsumer(B_MEDIA_RAW_VIDEO),
                                         fBufferSize(bufferSize) {
    fInput.destination = media_destination::null;
    fInput.source = media_source::null;
    fInput.format.type = B_MEDIA_RAW_VIDEO;
  }
  ~TestSink() override { Quit(); }

  BMediaAddOn* AddOn(int32* id) const override {
    if (id) *id = 0;
    return nullptr;
  }

  // Consumer messages are tried first, then node messages; a code neither accepts goes to
  // HandleBadMessage and yields B_ERROR.
  status_t HandleMessage(int32 code, const void* data, size_t size) override {
    if (BBufferConsumer::HandleMessage(code, data, size) == B_OK) return B_OK;
    if (BMediaNode::HandleMessage(code, data, size) == B_OK) return B_OK;
    HandleBadMessage(code, data, size);
    return B_ERROR;
  }

  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> lock(fLock);
    return fFrames;
  }
  // Waits (at most `timeout` µs) until `count` frames arrived; returns how many did.
  size_t WaitForFrames(size_t count, bigtime_t timeout) {
    std::unique_lock<std::mutex> lock(fLock);
    // The predicate ends the wait as soon as enough frames exist. On timeout the real count is
    // returned, e.g. asking for 20 with 12 arrived gives 12.
    fChanged.wait_for(lock, std::chrono::microseconds(timeout),
                      [&] { return fFrames.size() >= count; });
    return fFrames.size();
  }
  std::vector<media_request_info> Completions() {
    std::unique_lock<std::mutex> lock(fLock);
    // Waits up to five seconds for the first answer and returns an empty list if none came.
    fChanged.wait_for(lock, std::chrono::seconds(5), [&] { return !fCompletions.empty(); });
    return fCompletions;
  }
  media_input Input() {
    std::lock_guard<std::mutex> lock(fLock);
    return fInput;
  }

 protected:
  void NodeRegistered() override {
    fInput.destination = {ControlPort(), 0};
    fInput.node = Node();
    Run();
  }
  void HandleEvent(const media_timed_event*, bigtime_t, bool) override {}

  status_t AcceptFormat(const media_destination& dest, media_format* format) override {
    if (dest != fInput.destination) return B_MEDIA_BAD_DESTINATION;
    if (format->type != B_MEDIA_RAW_VIDEO) return B_MEDIA_BAD_FORMAT;
    return B_OK;
  }
  status_t GetNextInput(int32* cookie, media_input* input) override {
    // There is a single input: cookie 0 yields it and becomes 1, and the next call fails, which
    // ends the enumeration.
    if (*cookie != 0) return B_MEDIA_BAD_DESTINATION;
    std::lock_guard<std::mutex> lock(fLock);
    *input = fInput;
    (*cookie)++;
    return B_OK;
  }
  void DisposeInputCookie(int32) override {}
  void BufferReceived(BBuffer* buffer) override {
    Frame frame{buffer->ID(), false, buffer->Header()->start_time, TimeSource()->Now(),
                buffer->SizeUsed(), 0, buffer->Header()->capture_time};
    // Buffers under four bytes leave firstPixel at 0.
    if (buffer->SizeUsed() >= 4) std::memcpy(&frame.firstPixel, buffer->Data(), 4);
    {
      std::lock_guard<std::mutex> lock(fLock);
      // A frame counts as ours when its pointer matches any buffer of our group; with no group
      // fMine is empty, so ours stays false.
      for (BBuffer* mine : fMine) frame.ours = frame.ours || mine == buffer;
      fFrames.push_back(frame);
    }
    // Recycled after the lock is released, right away, so the producer gets the buffer back; the
    // Frame keeps only copied values.
    buffer->Recycle();
    fChanged.notify_all();
  }
  void ProducerDataStatus(const media_destination&, int32, bigtime_t) override {}
  status_t GetLatencyFor(const media_destination& dest, bigtime_t* latency,
                         media_node_id* timeSource) override {
    if (dest != fInput.destination) return B_MEDIA_BAD_DESTINATION;
    *latency = 15000;
    *timeSource = TimeSource()->ID();
    return B_OK;
  }
  status_t Connected(const media_source& producer, const media_destination& where,
                     const media_format& format, media_input* input) override {
    if (where != fInput.destination) return B_MEDIA_BAD_DESTINATION;
    {
      std::lock_guard<std::mutex> lock(fLock);
      fInput.source = producer;
      fInput.format = format;
      *input = fInput;
    }
    if (fBufferSize > 0) {
      // Three buffers of fBufferSize each. fMine keeps their pointers so BufferReceived can
      // recognise them.
      fGroup.reset(new BBufferGroup(fBufferSize, 3));
      fMine.assign(3, nullptr);
      fGroup->GetBufferList(3, fMine.data());
      int32 tag;
      SetOutputBuffersFor(producer, where, fGroup.get(), nullptr, &tag, true);
    }
    return B_OK;
  }
  void Disconnected(const media_source& producer, const media_destination& where) override {
    std::lock_guard<std::mutex> lock(fLock);
    // The source is cleared only when both the producer and the destination match this input.
    if (producer == fInput.source && where == fInput.destination) fInput.source = media_source::null;
  }
  status_t FormatChanged(const media_source&, const media_destination&, int32,
                         const media_format&) override {
    return B_OK;
  }
  status_t RequestCompleted(const media_request_info& info) override {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fCompletions.push_back(info);
    }
    fChanged.notify_all();
    return B_OK;
  }

 private:
  size_t fBufferSize;
  // Guards fInput, fMine, fFrames and fCompletions between the node's thread and the test thread;
  // fChanged is notified after each append.
  std::mutex fLock;
  std::condition_variable fChanged;
  media_input fInput;
  std::unique_ptr<BBufferGroup> fGroup;
  std::vector<BBuffer*> fMine;
  std::vector<Frame> fFrames;
  std::vector<media_request_info> fCompletions;
};
