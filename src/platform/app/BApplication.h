#pragma once
// The program's own looper: registers its signature so that other programs' messages join
// its queue, runs the loop on the thread that calls Run(), and quits through QuitRequested.
//
// Messages from other programs and from the program's own windows go through the same queue,
// in the order they arrive. A GUI front end installs its own LoopBackEnd (see LoopBackEnd.h)
// before Run(), so that the queue is handled inside the toolkit's event loop.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/app/BLooper.h"

class MessageReceiver;

class BApplication : public BLooper {
 public:
  // Registers the signature for messages from other programs. Failing that (another
  // program holds it, the runtime folder is unsafe) the application still runs; InitCheck
  // tells why and the reason is printed to standard error.
  explicit BApplication(const char* signature);
  ~BApplication() override;

  status_t InitCheck() const { return fInitStatus; }
  const char* Signature() const { return fSignature.c_str(); }

  // Runs the loop on the calling thread until Quit; ReadyToRun comes first.
  std::thread::id Run() override;
  // Makes Run() return after the current message; the object stays alive.
  void Quit() override;
  // Called once, on the loop's thread, when the loop starts.
  virtual void ReadyToRun();

  void DispatchMessage(BMessage* message, BHandler* handler) override;

  // Sees every message from another program on the receiving thread, before it is queued;
  // true when the filter has dealt with it (it is then not queued). For what must be
  // answered while the application's thread cannot: keep it short, show no alert.
  // nullptr removes it; once this returns, the old filter is not running and not called.
  using ArrivalFilter = std::function<bool(BMessage&)>;
  void SetArrivalFilter(ArrivalFilter filter);
  // Where every receiver of other programs' messages hands them in (the signature's socket,
  // OSC): the filter, then the queue, waiting for room until `cancel` turns true.
  status_t PostFromAnotherProgram(BMessage&& message, const std::atomic<bool>& cancel);

 private:
  std::string fSignature;
  status_t fInitStatus = B_NO_INIT;
  std::atomic<bool> fClosing{false};
  std::mutex fFilterLock;  // held while the filter runs
  ArrivalFilter fFilter;   // under fFilterLock
  std::unique_ptr<MessageReceiver> fReceiver;
};

// The one application object of the process, or null.
extern BApplication* be_app;
