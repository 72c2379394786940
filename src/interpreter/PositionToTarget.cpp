/*
 * Sends the published position to the target application: the frame thread copies the three
 * coordinates into a task on the output's worker, which builds the message, stamps it with the
 * capture time and delivers it.
 */
#include "interpreter/PositionToTarget.h"

#include <memory>

#include "interpreter/TargetMessages.h"

PositionToTarget::PositionToTarget()
    : TargetOutput("Position to Target App", "position out", kSpeakerReceiverSignature,
                   FourCC("M23d"), true) {}

void PositionToTarget::Offer(const float position[3], FrameTimes times) {
  if (!IsOn()) return;
  const uint32 what = Command();
  // Copied by value, so the caller's array need not outlive the call; the task runs later on the
  // worker.
  const float x = position[0], y = position[1], z = position[2];
  const bool queued = Worker().PostLatest([this, what, x, y, z, times] {
    const float values[3] = {x, y, z};
    std::unique_ptr<BMessage> message(MakePositionMessage(what, values));
    message->SetTimeStamp(times.capture);
    // true: this send gives way when a newer position waits.
    Deliver(*message, true, times.arrival);
  });
  if (!queued) CountDropped();
}
