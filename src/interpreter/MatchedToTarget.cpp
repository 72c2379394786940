/*
 * Sends each change of the matched index to the target application: the frame thread only queues
 * an event on the output's worker, which builds, stamps and delivers the message.
 */
#include "interpreter/MatchedToTarget.h"

#include <memory>

#include "interpreter/TargetMessages.h"

MatchedToTarget::MatchedToTarget()
    : TargetOutput("Matched to Target App", "matched out", "application/foobar", FourCC("M2mm"),
                   false) {}

void MatchedToTarget::Offer(int32 matched, FrameTimes times) {
  if (!IsOn()) return;
  const uint32 what = Command();
  // PostEvent refuses when the bounded event queue is full; the change is then counted as dropped
  // instead of waited for.
  const bool queued = Worker().PostEvent([this, what, matched, times] {
    std::unique_ptr<BMessage> message(MakeMatchedMessage(what, matched));
    message->SetTimeStamp(times.capture);
    // false: an event is never given up for a newer one.
    Deliver(*message, false, times.arrival);
  });
  if (!queued) CountDropped();
}
