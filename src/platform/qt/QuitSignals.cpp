#include "platform/qt/QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/app/AppDefs.h"
#include "platform/app/BApplication.h"
#include "platform/interface/AlertService.h"

namespace {

int gPipe[2] = {-1, -1};
// Set by the first signal; lock-free, so the handler may test and set it.
std::atomic<bool> gQuitting{false};
std::atomic<QuitSignals::LastWords> gLastWords{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<QuitSignals::LastWords>::is_always_lock_free);

void OnSignal(int signal) {
  if (gQuitting.exchange(true)) {
    // The quit asked for already did not end the program: end it now. Each kind of signal
    // counts, whichever came first.
    if (QuitSignals::LastWords lastWords = gLastWords.load())
      lastWords();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Blocked while this handler runs; delivered, with its default action, on return.
    raise(signal);
    return;
  }
  const int saved = errno;
  const char byte = 1;
  ssize_t written = write(gPipe[1], &byte, 1);
  (void)written;
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(LastWords lastWords) {
  if (gPipe[0] >= 0 || pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  gQuitting.store(false);
  gLastWords.store(lastWords);
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Neither handler interrupts the other: the second sees what the first did.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  fNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(fNotifier, &QSocketNotifier::activated, this, [this] { Take(); });
}

QuitSignals::~QuitSignals() {
  if (fNotifier == nullptr)
    return;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  gLastWords.store(nullptr);
  delete fNotifier;
  fNotifier = nullptr;
  close(gPipe[0]);
  close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

void QuitSignals::Take() {
  char bytes[16];
  while (read(gPipe[0], bytes, sizeof bytes) > 0) {
  }
  // An alert waiting for a button would hold the quit inside its own event loop.
  AlertService::Current()->StopWaiting();
  if (be_app != nullptr)
    be_app->PostMessage(B_QUIT_REQUESTED);
}
