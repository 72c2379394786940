/*
 * Turns each analysed frame into published values and output traffic, and passes the application's
 * settings on to the analysis and the outputs. Interpret runs on the consumer's thread. It
 * prepares the frame, then either stores it as a training example or key frame when one was asked
 * for, or analyses it, draws the result, updates the frame rate and hands the position and the
 * match to the outputs. What other threads read (the current position and the last-frame snapshot)
 * is copied under fLock by Publish. The training sets are guarded by the analysis's own locks,
 * which ClearMatcher, ClearKeyframes and VisitTraining take.
 */
#include "interpreter/ImageInterpreter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/interface/BBitmap.h"
#include "interpreter/KeyPressure.h"
#include "interpreter/LcsOutput.h"
#include "interpreter/MatchedMidi.h"
#include "interpreter/MatchedToTarget.h"
#include "interpreter/MidiDevice.h"
#include "interpreter/PositionToTarget.h"
#include "interpreter/RhythmOutput.h"
#include "platform/midi/BMidiSynth.h"
#include "platform/support/Time.h"

ImageInterpreter::ImageInterpreter(BView* histogramView, BView* keyFrameView, BView* matchedView,
                                   color_space colorSpace)
    : fAnalysis(colorSpace),
      fDisplay(histogramView, keyFrameView, matchedView),
      fLastFrameTime(system_time()) {
  // The MIDI device comes first, because the rhythm, matched-note and key-pressure outputs are
  // each built on its port.
  fMidi = std::make_unique<MidiDevice>();
  fRhythm = std::make_unique<RhythmOutput>(this, fMidi->Port());
  fMatchedMidi = std::make_unique<MatchedMidi>(fMidi->Port());
  fKeyPressure = std::make_unique<KeyPressure>(fMidi->Port());
  fPositionToTarget = std::make_unique<PositionToTarget>();
  fMatchedToTarget = std::make_unique<MatchedToTarget>();
  fLcs = std::make_unique<LcsOutput>();
}

ImageInterpreter::~ImageInterpreter() {
  // The rhythm first (it reads the position), then the MIDI port, silenced and closed, the
  // LCS line, the synthesizer and the target outputs; the analysis goes last.
  fRhythm.reset();
  // The matched-note and key-pressure outputs were built on fMidi's port, and they are released
  // before fMidi.
  fMatchedMidi.reset();
  fKeyPressure.reset();
  fMidi.reset();
  fLcs.reset();
  delete fSynth;
  fPositionToTarget.reset();
  fMatchedToTarget.reset();
}

void ImageInterpreter::Interpret(Image* image) {
  // Each frame's times are its own: a frame nobody stamped measures nothing.
  const FrameTimes times = fFrameTimes;
  fFrameTimes = {};
  fAnalysis.Prepare(image);

  // An example request takes this whole frame: it is copied into the matcher, and nothing is
  // analysed, drawn or sent for it.
  if (fAnalysis.TakeExampleRequest()) {
    if (Image* copy = fAnalysis.CopyFrame(*image)) AddImageToMatcher(copy);
    return;
  }

  OrientationHistogram* histogram = fAnalysis.MakeHistogram(*image);

  if (fAnalysis.TakeKeyFrameRequest()) {
    float values[3];
    fAnalysis.NextKeyFrameValues(values);
    Image* copy = fAnalysis.CopyFrame(*image);
    if (copy == nullptr) {
      // Without a copy there is no key frame to hold the histogram, so it is freed here.
      delete histogram;
      return;
    }
    // The key frame takes the copy and the histogram, together with the next key-frame values and
    // an empty name.
    AddKeyFrame(new KeyFrame(copy, histogram, values, 3, ""));
    return;
  }

  FrameResult result;
  fAnalysis.Analyse(histogram, &result);
  fDisplay.Draw(result, fAnalysis);

  fFrameTime = system_time();
  const bigtime_t dt = fFrameTime - fLastFrameTime;
  // An exponential average with 0.2 on the newest interval: 40000 µs before and 33333 now give
  // 38667 µs, about 25.9 fps. Only normal frames move fLastFrameTime, so after an example or key
  // frame the next interval spans both frames.
  fFrameInterval = float(0.2 * double(dt) + 0.8 * double(fFrameInterval));
  fLastFrameTime = fFrameTime;
  // The trace line prints the rate as it comes (inf after two frames at once); what is
  // published is finite.
  const double rate = 1000000.0 / double(fFrameInterval);
  const float shownRate = std::isfinite(rate) ? float(rate) : 0.0f;

  // The outputs only take the values; each sends them in its own time. All of them use this
  // frame's values, as published (a subclass may publish values of its own).
  Publish(result, shownRate);
  float position[3];
  GetCurrentValues(position);
  // The matched outputs get a value only when the match changed; the position outputs get one for
  // every frame.
  if (result.matchChanged) {
    fMatchedMidi->Offer(result.matched, times);
    fMatchedToTarget->Offer(result.matched, times);
  }
  fPositionToTarget->Offer(position, times);
  fKeyPressure->Offer(position, times);
  fLcs->Offer(position, times);

  fFrameRate.store(shownRate, std::memory_order_relaxed);
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%f fps\n", rate);
  // snprintf reports the untruncated length, so the write is clamped to 63 bytes, leaving out the
  // terminating zero.
  if (length > 0) fRateLine.Write(line, std::min(size_t(length), sizeof line - 1));
}

void ImageInterpreter::Publish(const FrameResult& result, float frameRate) {
  BAutolock hold(fLock);
  // fCurrentValues and fLastFrame change under one lock, so LastFrame and GetCurrentValues never
  // see half of a frame.
  std::copy_n(result.position, 3, fCurrentValues);
  std::copy_n(result.position, 3, fLastFrame.position);
  fLastFrame.matched = result.matched;
  fLastFrame.nearestKeyFrame = result.nearestKeyFrame;
  fLastFrame.frameRate = frameRate;
  // frames counts only the frames that reached Publish, not those taken as examples or key frames.
  fLastFrame.frames++;
}

void ImageInterpreter::AddImageToMatcher(Image* image) {
  // The display bitmap is made before the matcher receives the image.
  image->displayBitmap = FrameDisplay::MakeDisplayBitmap(*image);
  fAnalysis.AddExample(image);
}

void ImageInterpreter::AddKeyFrame(KeyFrame* keyFrame) {
  keyFrame->image->displayBitmap = FrameDisplay::MakeDisplayBitmap(*keyFrame->image);
  fAnalysis.AddKeyFrame(keyFrame);
}

void ImageInterpreter::GetCurrentValues(float* values) {
  BAutolock hold(fLock);
  std::copy_n(fCurrentValues, 3, values);
}

FrameSnapshot ImageInterpreter::LastFrame() {
  BAutolock hold(fLock);
  return fLastFrame;
}

void ImageInterpreter::DrawHistogram(OrientationHistogram* histogram, BView* view, rgb_color color) {
  FrameDisplay::DrawHistogram(histogram, view, color);
}

void ImageInterpreter::ClearMatcher() {
  BAutolock hold(fAnalysis.MatcherLock());
  fAnalysis.ClearExamples();
  // The view is cleared too, so it shows no example that is gone.
  FrameDisplay::ClearView(fDisplay.MatchedView());
}

void ImageInterpreter::ClearKeyframes() {
  BAutolock hold(fAnalysis.KeyFrameLock());
  fAnalysis.ClearKeyFrames();
  FrameDisplay::ClearView(fDisplay.KeyFrameView());
}

// This is only a request: the next Interpret copies that frame and returns early.
void ImageInterpreter::SaveNextImageToMatcher() { fAnalysis.RequestExample(); }

void ImageInterpreter::SaveNextImageAsKeyframe() { fAnalysis.RequestKeyFrame(); }

// ProcessBitmap calls this, SetSmoothingAlpha and SetTemporalBlendingAmount on every frame with
// the slider values.
void ImageInterpreter::SetContrastThreshold(float threshold) { fAnalysis.SetContrastThreshold(threshold); }

void ImageInterpreter::SetNumBins(int numBins) { fAnalysis.SetNumBins(numBins); }

void ImageInterpreter::SetSmoothing(bool on) { fAnalysis.SetSmoothing(on); }

void ImageInterpreter::SetSmoothingAlpha(float alpha) { fAnalysis.SetSmoothingAlpha(alpha); }

void ImageInterpreter::SetSendNotesToSynth(bool on) { fRhythm->SetToSynth(on); }

void ImageInterpreter::SetSendNotesToMidiPort(bool on) { fRhythm->SetToPort(on); }

void ImageInterpreter::SetTempo(float tempo) { fRhythm->SetTempo(tempo); }

float ImageInterpreter::Tempo() const { return fRhythm->Tempo(); }

void ImageInterpreter::SetFollowTransport(bool on) { fRhythm->SetFollowTransport(on); }

bool ImageInterpreter::FollowTransport() const { return fRhythm->FollowsTransport(); }

void ImageInterpreter::SetSendToKDX(bool on) { fKeyPressure->SetOn(on); }

void ImageInterpreter::SetKDXBussId(int bussId) { fKeyPressure->SetBussId(bussId); }

void ImageInterpreter::SetDestinationAppSignature(const char* signature) {
  fPositionToTarget->SetSignature(signature);
}

void ImageInterpreter::GetDestinationAppSignature(char* buffer, size_t size) {
  fPositionToTarget->GetSignature(buffer, size);
}

void ImageInterpreter::SetBMessageCommand(uint32 what) { fPositionToTarget->SetCommand(what); }

uint32 ImageInterpreter::GetBMessageCommand() { return fPositionToTarget->Command(); }

void ImageInterpreter::SetMatchedAppSignature(const char* signature) {
  fMatchedToTarget->SetSignature(signature);
}

void ImageInterpreter::GetMatchedAppSignature(char* buffer, size_t size) {
  fMatchedToTarget->GetSignature(buffer, size);
}

void ImageInterpreter::SetMatchedBMessageCommand(uint32 what) { fMatchedToTarget->SetCommand(what); }

uint32 ImageInterpreter::GetMatchedBMessageCommand() { return fMatchedToTarget->Command(); }

void ImageInterpreter::SetSendBMessages(bool on) { fPositionToTarget->SetOn(on); }

void ImageInterpreter::SetSendMatchedAsBMessages(bool on) { fMatchedToTarget->SetOn(on); }

void ImageInterpreter::SetSendMatchedAsNotesToSynth(bool on) { fMatchedMidi->SetNoteToSynth(on); }

void ImageInterpreter::SetSendMatchedAsNotesToMidiPort(bool on) { fMatchedMidi->SetNoteToPort(on); }

void ImageInterpreter::SetSendMatchedAsModwheelToMidiPort(bool on) { fMatchedMidi->SetModwheelToPort(on); }

void ImageInterpreter::SetMidiPort(const char* name) { fMidi->Change(name); }

void ImageInterpreter::SetSmoothInputImages(bool on) { fAnalysis.SetSmoothInput(on); }

void ImageInterpreter::SetBlendInputImages(bool on) { fAnalysis.SetBlendInput(on); }

void ImageInterpreter::SetTemporalBlendingAmount(float amount) { fAnalysis.SetBlendingAmount(amount); }

void ImageInterpreter::SetLCSSerialPort(const char* name) { fLcs->SetPort(name); }

void ImageInterpreter::SetLCSSendPosition(bool on) { fLcs->SetSendPosition(on); }

void ImageInterpreter::SetLCSZMapping(long mapping) { fLcs->SetZMapping(int32(mapping)); }

BMidiPort* ImageInterpreter::MidiPort() { return &fMidi->Port(); }

int32 ImageInterpreter::LastMatched() { return fAnalysis.LastMatched(); }

int32 ImageInterpreter::LastKeyFrame() { return fAnalysis.LastKeyFrame(); }

int32 ImageInterpreter::CountExamples() { return fAnalysis.CountExamples(); }

int32 ImageInterpreter::CountKeyFrames() { return fAnalysis.CountKeyFrames(); }

int64 ImageInterpreter::CountLCSDroppedMessages() { return fLcs->CountDroppedMessages(); }

std::vector<OutputStatus> ImageInterpreter::OutputStatuses() {
  // The statuses come in a fixed order: position target, matched target, matched MIDI, key
  // pressure, rhythm, LCS.
  return {fPositionToTarget->Status(), fMatchedToTarget->Status(), fMatchedMidi->Status(),
          fKeyPressure->Status(),      fRhythm->Status(),          fLcs->Status()};
}

std::string ImageInterpreter::MidiDeviceName() { return fMidi->DeviceName(); }

std::string ImageInterpreter::LCSDeviceName() { return fLcs->DeviceName(); }

bool ImageInterpreter::WaitForOutputs(bigtime_t timeout) {
  // The outputs run side by side; each gets what is left of the time. Real time: tests may
  // install a clock of their own.
  using Clock = std::chrono::steady_clock;
  // One deadline for all outputs. Example: with a 1 s timeout and MIDI taking 0.4 s, the position
  // target may wait at most 0.6 s, and later outputs get what remains, down to 0.
  const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(timeout);
  auto left = [deadline] {
    return std::max<bigtime_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count());
  };
  bool idle = fMidi->WaitIdle(left());
  // WaitIdle comes before && so that every output is waited on even after one has reported busy.
  idle = fPositionToTarget->WaitIdle(left()) && idle;
  idle = fMatchedToTarget->WaitIdle(left()) && idle;
  idle = fLcs->WaitIdle(left()) && idle;
  return idle;
}

bool ImageInterpreter::SendNotesToSynth() const { return fRhythm->ToSynth(); }

bool ImageInterpreter::SendNotesToMidiPort() const { return fRhythm->ToPort(); }

bool ImageInterpreter::SendToKDX() const { return fKeyPressure->IsOn(); }

int32 ImageInterpreter::KDXBussId() const { return fKeyPressure->BussId(); }

bool ImageInterpreter::SendBMessages() const { return fPositionToTarget->IsOn(); }

bool ImageInterpreter::SendMatchedAsBMessages() const { return fMatchedToTarget->IsOn(); }

bool ImageInterpreter::SendMatchedAsNotesToSynth() const { return fMatchedMidi->NoteToSynth(); }

bool ImageInterpreter::SendMatchedAsNotesToMidiPort() const { return fMatchedMidi->NoteToPort(); }

bool ImageInterpreter::SendMatchedAsModwheelToMidiPort() const { return fMatchedMidi->ModwheelToPort(); }

bool ImageInterpreter::LCSSendPosition() const { return fLcs->IsOn(); }

int32 ImageInterpreter::LCSZMapping() const { return fLcs->ZMapping(); }

std::string ImageInterpreter::ChosenMidiPort() const { return fMidi->ChosenName(); }

std::string ImageInterpreter::ChosenLCSSerialPort() const { return fLcs->ChosenName(); }

void ImageInterpreter::VisitTraining(
    const std::function<void(const Image&, const OrientationHistogram&)>& example,
    const std::function<void(const KeyFrame&)>& keyFrame) {
  // Only the lists are copied under the locks, so frames wait for no picture copy: what they
  // point at stays, as only this thread removes examples and key frames, and a stored
  // picture, histogram or key frame never changes.
  std::vector<const Image*> images;
  std::vector<const OrientationHistogram*> histograms;
  std::vector<const KeyFrame*> keyFrames;
  {
    // The matcher lock is taken before the training set's own lock.
    BAutolock hold(fAnalysis.MatcherLock());
    TrainingSet& examples = fAnalysis.Examples();
    BAutolock setHold(examples);
    // images and histograms are parallel, so entry i of each belongs together; the callbacks below
    // run with no lock held.
    images.assign(examples.images.begin(), examples.images.end());
    histograms.assign(examples.histograms.begin(), examples.histograms.end());
  }
  {
    BAutolock hold(fAnalysis.KeyFrameLock());
    const std::vector<KeyFrame*>& stored = fAnalysis.KeyFrames().keyFrames;
    keyFrames.assign(stored.begin(), stored.end());
  }
  for (size_t i = 0; i < images.size(); i++) example(*images[i], *histograms[i]);
  for (const KeyFrame* k : keyFrames) keyFrame(*k);
}

void ImageInterpreter::ReplaceTraining(TrainingSet* examples, MultiInterpolator* keyFrames) {
  // Display bitmaps are made before the new sets replace the old ones. Both views are then cleared
  // of pictures from the old training.
  for (Image* image : examples->images) image->displayBitmap = FrameDisplay::MakeDisplayBitmap(*image);
  for (KeyFrame* k : keyFrames->keyFrames) k->image->displayBitmap = FrameDisplay::MakeDisplayBitmap(*k->image);
  fAnalysis.ReplaceSets(examples, keyFrames);
  FrameDisplay::ClearView(fDisplay.MatchedView());
  FrameDisplay::ClearView(fDisplay.KeyFrameView());
}
