/*
 * Holds the process-wide alert back end and the bookkeeping around blocking alerts. Install swaps
 * an atomic pointer, and Current falls back to a console back end. Wait records the alert's
 * one-line text, calls the wait listener, blocks in the back end's Show, then removes the text
 * again. StopWaiting flips fStopped once and lets the back end cancel what it shows. A
 * thread-local counter backs ScopedNoWaitAlerts.
 */
#include "platform/interface/AlertService.h"

#include <algorithm>
#include <atomic>

#include "platform/interface/ConsoleAlertService.h"
#include "platform/support/Log.h"

namespace {
// Null means no back end is installed, and Current then answers with the console one.
std::atomic<AlertService*> gService{nullptr};
// Kept per thread, so a no-wait scope affects only alerts raised on its own thread. It is a
// counter, not a flag, so that scopes can nest.
thread_local int tNoWaitDepth = 0;
}  // namespace

AlertService* AlertService::Install(AlertService* service) {
  return gService.exchange(service, std::memory_order_acq_rel);
}

AlertService* AlertService::Current() {
  // Built on the first call and kept until exit.
  static ConsoleAlertService console;
  AlertService* service = gService.load(std::memory_order_acquire);
  return service ? service : &console;
}

namespace {

// Turns "a\r\nb" into "a / b": carriage returns are dropped and each newline becomes " / ".
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\n')
      line += " / ";
    else if (c != '\r')
      line += c;
  }
  return line;
}

}  // namespace

int32 AlertService::Wait(const AlertRequest& request) {
  if (WaitingStopped()) {
    // Quitting: the alert is not lost, it is only not waited for.
    Log(LogLevel::kWarn, "%s (not waited for: quitting)", AlertLine(request).c_str());
    // Index 0 is the first button, the cancel answer.
    return 0;
  }
  const std::string text = OneLine(request.title.empty() ? request.text : request.title + ": " + request.text);
  {
    std::lock_guard<std::mutex> hold(fWaitLock);
    // Recorded before the listener runs, so CountWaiting and WaitingText called from the listener
    // already see this alert.
    fWaiting.push_back(text);
  }
  {
    // Held while it runs, so that a listener being removed is not called any more.
    std::lock_guard<std::mutex> hold(fListenerLock);
    if (fListener)
      fListener();
  }
  const int32 answer = Show(request);
  {
    std::lock_guard<std::mutex> hold(fWaitLock);
    // Searches from the newest end and erases one copy only, so two waiting alerts with the same
    // text both stay counted until each returns.
    auto it = std::find(fWaiting.rbegin(), fWaiting.rend(), text);
    if (it != fWaiting.rend())
      fWaiting.erase(std::next(it).base());
  }
  return answer;
}

void AlertService::StopWaiting() {
  // exchange lets only the first call, from whatever thread, reach CancelWaiting.
  if (fStopped.exchange(true))
    return;
  CancelWaiting();
}

int32 AlertService::CountWaiting() const {
  std::lock_guard<std::mutex> hold(fWaitLock);
  return int32(fWaiting.size());
}

std::string AlertService::WaitingText() const {
  std::lock_guard<std::mutex> hold(fWaitLock);
  return fWaiting.empty() ? std::string() : fWaiting.back();
}

void AlertService::SetWaitListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> hold(fListenerLock);
  fListener = std::move(listener);
}

std::string AlertLine(const AlertRequest& request) {
  // The last button is the default and gets the '*'. For example, {"Cancel", "OK"} gives "[Cancel
  // | OK*]"; with no buttons the loop never runs and nothing is marked.
  const int32 answer = request.buttons.empty() ? 0 : int32(request.buttons.size()) - 1;
  std::string line = "alert \"" + request.title + "\": " + OneLine(request.text) + " [";
  for (size_t i = 0; i < request.buttons.size(); ++i) {
    if (i > 0) line += " | ";
    line += request.buttons[i];
    if (int32(i) == answer) line += '*';
  }
  line += ']';
  return line;
}

ScopedNoWaitAlerts::ScopedNoWaitAlerts(bool active) : fActive(active) {
  if (fActive) tNoWaitDepth++;
}

ScopedNoWaitAlerts::~ScopedNoWaitAlerts() {
  if (fActive) tNoWaitDepth--;
}

bool ScopedNoWaitAlerts::Active() { return tNoWaitDepth > 0; }
