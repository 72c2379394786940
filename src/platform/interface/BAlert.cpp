/*
 * Turns an alert into an AlertRequest, hands it to the current AlertService, and deletes the alert
 * in every path of each Go and Quit.
 */
#include "platform/interface/BAlert.h"

#include "platform/interface/AlertService.h"

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width width, alert_type type)
    : fTitle(title ? title : ""), fText(text ? text : ""), fWidth(width), fType(type) {
  // A button list ends at the first missing label; an alert always has one button.
  fButtons.emplace_back(button0 ? button0 : "OK");
  // A missing button0 also drops the later labels. For example, (nullptr, "Yes", "No") gives just
  // "OK".
  if (button0 && button1) {
    fButtons.emplace_back(button1);
    if (button2) fButtons.emplace_back(button2);
  }
}

int32 BAlert::Go() {
  AlertRequest request{fTitle, fText, fButtons, fType, fWidth};
  // The rightmost button's index, the default answer; at least 0, since the constructor always
  // adds one button.
  const int32 last = int32(fButtons.size()) - 1;
  if (ScopedNoWaitAlerts::Active()) {
    AlertService::Current()->Notify(request);
    // The object is gone after this, so no member may be used afterwards.
    delete this;
    return last;
  }
  int32 answer = AlertService::Current()->Wait(request);
  // Any answer outside 0 .. last from the back end becomes the default button.
  if (answer < 0 || answer > last) answer = last;
  delete this;
  return answer;
}

status_t BAlert::Go(BInvoker* invoker) {
  if (invoker != nullptr) {
    // The alert is deleted even when refused, since the caller no longer holds it.
    delete this;
    return B_BAD_VALUE;
  }
  const AlertRequest request{fTitle, fText, fButtons, fType, fWidth};
  AlertService* service = AlertService::Current();
  if (ScopedNoWaitAlerts::Active())
    service->Notify(request);
  else if (service->WaitingStopped())
    service->Wait(request);  // only its line: nobody is there to answer it any more
  else
    service->Post(request);
  delete this;
  return B_OK;
}

void BAlert::Quit() { delete this; }
