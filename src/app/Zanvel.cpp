#include "app/Zanvel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/app/AppDefs.h"
#include "app/CommandText.h"
#include "platform/app/MessageText.h"
#include "app/Sizes.h"
#include "app/SessionKeeper.h"
#include "app/ZanvelWindows.h"
#include "capture/VideoConsumer.h"
#include "platform/interface/BAlert.h"
#include "platform/interface/AlertService.h"
#include "interpreter/ImageInterpreter.h"
#include "platform/media/BMediaRoster.h"
#include "platform/media/BTimeSource.h"
#include "platform/support/Time.h"
#include "Version.h"
#include "platform/support/Log.h"
#include "platform/support/FrameLatency.h"

namespace {

// Posted by the session ticker to the application itself.
constexpr uint32 kSessionTick = FourCC("_SES");
// Posted by the session loader when its work is done.
constexpr uint32 kSessionLoaded = FourCC("_SLD");
// The rhythm's own tempo, in beats per minute.
constexpr float kMinTempo = 20.0f;
constexpr float kMaxTempo = 300.0f;

// Autosaves of a changed session come at most this often.
constexpr bigtime_t kAutosavePeriod = 60000000;
// Commands that may wait for a session load; more are refused.
constexpr size_t kMaxWaitingForLoad = 1024;

constexpr const char kAboutText[] =
    "Zanvel " ZANVEL_VERSION "\n"
    "by the Zanvel project developers\n"
    ZANVEL_DOCUMENTATION;

// Prints why a command was not applied; commands come from other programs too, so a
// malformed one must say what it lacked.
void Refuse(uint32 code, const char* why) {
  Log(LogLevel::kWarn, "Zanvel: command '%s' ignored: %s", CommandCodeText(code).c_str(), why);
}

// The commands whose value a control of the control window or a menu shows.
bool ShowsInControls(uint32 code) {
  switch (code) {
    case FourCC("bkdx"): case FourCC("blii"): case FourCC("lcsp"): case FourCC("port"):
    case FourCC("lcss"): case FourCC("lcsz"): case FourCC("mm2m"): case FourCC("mn2m"):
    case FourCC("mtta"): case FourCC("ntom"): case FourCC("pkdx"): case FourCC("ptta"):
    case FourCC("smii"): case FourCC("smoo"): case FourCC("tmpo"): case FourCC("jtrn"):
      return true;
    default:
      return false;
  }
}

}  // namespace

Zanvel::Zanvel(ZanvelWindows* windows, const ZanvelSettings& settings)
    : BApplication(settings.signature.c_str()),
      fColorSpace(B_RGB32),
      fVideoView(nullptr),
      fWindows(windows),
      fSession(fTuning, B_RGB32),
      fStartSession(settings.session),
      fAutosaves(settings.autosave) {
  // From here on: the size question below is the first alert that may wait.
  SetArrivalFilter([this](BMessage& message) { return TakeArrival(message); });
  AlertService::Current()->SetWaitListener([this] { AnswerQueuedStatus(); });
  int choice = settings.sizeChoice;
  // A second Zanvel asks nothing: it ends at once (main says why).
  if (InitCheck() == B_NAME_IN_USE)
    choice = 0;
  if (choice < 0 || choice >= kSizeChoiceCount) {
    choice = (new BAlert("Select Resolution", "ZANVEL\nChoose a size for video capture and analysis.",
                         kSizeChoices[0].label, kSizeChoices[1].label, kSizeChoices[2].label,
                         B_WIDTH_AS_USUAL, B_INFO_ALERT))
                 ->Go();
  }
  fSizes = SizesForChoice(choice);
  fSession.UseAnalysisSize(fSizes.analysisWidth, fSizes.analysisHeight);
  fColorSpace = B_RGB32;
  PublishStatus();
}

Zanvel::~Zanvel() {
  StopLoading();
  // No other thread reads this object's state from now on.
  SetArrivalFilter(nullptr);
  AlertService::Current()->SetWaitListener(nullptr);
  {
    std::lock_guard<std::mutex> hold(fStatusLock);
    fStatus.interpreter = nullptr;
  }
  StopSessionTicks();
  std::printf("Zanvel::~Zanvel\n");
  // A consumer that set-up made but could not register goes before the interpreter it knows.
  fGraph.ReleaseConsumer();
  // No frame reaches the interpreter any more: its destruction silences the MIDI port,
  // closes the devices and stops the outputs' workers, in its own order.
  if (fInterpreter != nullptr) {
    fWindows->Follow(nullptr);
    fInterpreter.reset();
  }
  std::printf("Zanvel::~Zanvel - EXIT\n");
  std::fflush(stdout);
}

void Zanvel::AdoptInterpreter(std::unique_ptr<ImageInterpreter> interpreter) {
  if (fInterpreter != nullptr)
    fWindows->Follow(nullptr);
  {
    // The old one may be answering a status on another thread until it is let go here.
    std::lock_guard<std::mutex> hold(fStatusLock);
    fStatus.interpreter = interpreter.get();
  }
  fInterpreter = std::move(interpreter);
  fWindows->Follow(fInterpreter.get());
}

bool Zanvel::TakeArrival(BMessage& message) {
  AlertService* alerts = AlertService::Current();
  // Nobody may be at the screen to answer a start-up alert (a kiosk, a service): the quit
  // must not wait for them. It is queued as ever and quits the usual way.
  if (message.what == B_QUIT_REQUESTED && fStarting.load())
    alerts->StopWaiting();
  // The application's thread is held by the alert; the answer must not be.
  if (message.what == FourCC("stat") && alerts->CountWaiting() > 0) {
    ReplyStatus(&message);
    return true;
  }
  return false;
}

void Zanvel::AnswerQueuedStatus() {
  const auto asked = TakeQueuedMessages(
      [](const BMessage& message) { return message.what == FourCC("stat") && message.IsSourceRemote(); });
  for (const std::unique_ptr<BMessage>& message : asked)
    ReplyStatus(message.get());
}

void Zanvel::PublishStatus() {
  std::lock_guard<std::mutex> hold(fStatusLock);
  fStatus.width = fSizes.analysisWidth;
  fStatus.height = fSizes.analysisHeight;
  fStatus.session = fSession.Path();
  fStatus.loading = fLoadingPath;
}

void Zanvel::ReadyToRun() {
  const float x = float(fSizes.windowWidth);
  const float y = float(fSizes.windowHeight);
  fWindows->ShowSplash(BRect(10, 300, 629, 355), waitString);
  fVideoView = fWindows->OpenVideoWindow(BRect(28, 28, x + 27, y + 27), "Zanvel", fSizes);
  ControlViews views = fWindows->OpenControlWindow(BRect(x + 47, 28, x + 247, y + 27), fSizes);
  fWindows->ActivateSplash();

  AdoptInterpreter(std::make_unique<ImageInterpreter>(views.histo, views.keyframe, views.matched, fColorSpace));

  status_t status = SetUpNodes();
  fSetUpStatus = status;
  if (status != B_OK)
    ErrorAlert("Error setting up nodes", status);
  else
    fWindows->CloseSplash();

  fSession.Start(*fInterpreter);
  fLastAutosave = system_time();
  if (!fStartSession.empty())
    LoadSession(fStartSession == "last" ? SessionKeeper::AutosavePath() : fStartSession, false);
  StartSessionTicks();
  SessionTick();
  PublishStatus();
  fStarting.store(false);
}

bool Zanvel::QuitRequested() {
  if (!AskBeforeQuit())
    return false;
  FinishLoadsBeforeQuit();
  StopSessionTicks();
  TearDownNodes();
  snooze(100000);
  // Nothing the user made is lost, however the program is asked to quit.
  Autosave();
  return true;
}

bool Zanvel::AskBeforeQuit() {
  // Quitting on a signal, or past a start-up alert, asks nobody: the autosave keeps it all.
  if (AlertService::Current()->WaitingStopped())
    return true;
  const BMessage* message = CurrentMessage();
  bool ask = false;
  if (fInterpreter == nullptr || message == nullptr || message->FindBool("ask", &ask) != B_OK || !ask ||
      !fSession.Changed(*fInterpreter))
    return true;
  const std::string text = "Save the changes to the session \"" + fSession.Name() + "\" before quitting?";
  const int32 choice =
      (new BAlert("Unsaved Changes", text.c_str(), "Cancel", "Discard", "Save", B_WIDTH_AS_USUAL, B_WARNING_ALERT))
          ->Go();
  if (choice == 1)
    return true;
  if (choice != 2)
    return false;
  std::string path = fSession.Path();
  if (path.empty())
    path = fWindows->AskSessionPath();
  return !path.empty() && SaveSessionTo(path);
}

void Zanvel::SaveSession(const BMessage* message) {
  std::string path;
  if (message->HasField("path") && message->FindString("path", &path) != B_OK) {
    Refuse(message->what, "\"path\" must be a string");
    return;
  }
  if (path.empty())
    path = fSession.Path();
  if (path.empty()) {
    Refuse(message->what, "no \"path\" and no session file yet");
    return;
  }
  SaveSessionTo(path);
}

bool Zanvel::SaveSessionTo(const std::string& path) {
  // An example or key frame asked for just before belongs in the file; the next frame takes
  // it. Without frames (video stopped) the save goes on without it.
  for (int i = 0; i < 100 && fInterpreter->TrainingRequestPending() && fGraph.fVideoConsumer != nullptr; i++)
    snooze(10000);
  std::string why;
  if (!fSession.Save(*fInterpreter, path, &why)) {
    Log(LogLevel::kWarn, "Zanvel: session not saved to \"%s\": %s", path.c_str(), why.c_str());
    return false;
  }
  Log(LogLevel::kWarn, "Zanvel: session saved to \"%s\" (%d examples, %d key frames)", path.c_str(),
               int(fInterpreter->CountExamples()), int(fInterpreter->CountKeyFrames()));
  SessionTick();
  return true;
}

void Zanvel::LoadSession(const std::string& path, bool remote) {
  // Commands wait while a load runs, so there is never a second one.
  fLoadingPath = path;
  fLoadRemote = remote;
  fLoadCancel.store(false);
  {
    std::lock_guard<std::mutex> hold(fLoadLock);
    fLoadFinished = false;
  }
  fLoader = std::thread([this, path] {
    std::string why;
    std::unique_ptr<PreparedSession> prepared = fSession.Prepare(path, &why, &fLoadCancel);
    {
      std::lock_guard<std::mutex> hold(fLoadLock);
      fLoaded = std::move(prepared);
      fLoadRefusal = why;
      fLoadFinished = true;
    }
    fLoadDone.notify_all();
    PostMessageWaiting(BMessage(kSessionLoaded), fLoadCancel);
  });
}

void Zanvel::FinishLoad() {
  {
    // The word of a load that a quit finished already is late: the one running is another.
    std::lock_guard<std::mutex> hold(fLoadLock);
    if (fLoadingPath.empty() || !fLoadFinished)
      return;
  }
  // The loader may still wait for room in the queue to post its word; it is not needed now.
  fLoadCancel.store(true);
  if (fLoader.joinable())
    fLoader.join();
  std::unique_ptr<PreparedSession> prepared;
  std::string why;
  {
    std::lock_guard<std::mutex> hold(fLoadLock);
    prepared = std::move(fLoaded);
    why = fLoadRefusal;
  }
  const std::string path = fLoadingPath;
  fLoadingPath.clear();
  if (prepared == nullptr) {
    Log(LogLevel::kWarn, "Zanvel: session \"%s\" not loaded: %s", path.c_str(), why.c_str());
    if (path == SessionKeeper::AutosavePath())
      KeepUnloadableAutosave(path);
  } else {
    // A device the session names that is not there says so as the command that asked would.
    ScopedNoWaitAlerts noWait(fLoadRemote);
    fSession.Apply(*fInterpreter, *prepared, path);
    Log(LogLevel::kWarn, "Zanvel: session \"%s\" loaded (%d examples, %d key frames)", path.c_str(),
                 int(fInterpreter->CountExamples()), int(fInterpreter->CountKeyFrames()));
    if (fSession.LoadedWidth() != fSizes.analysisWidth || fSession.LoadedHeight() != fSizes.analysisHeight)
      Log(LogLevel::kWarn, "Zanvel: the session was trained at %dx%d; analysing at %dx%d",
                   int(fSession.LoadedWidth()), int(fSession.LoadedHeight()), int(fSizes.analysisWidth),
                   int(fSizes.analysisHeight));
    fWindows->ShowSettings(fSession.Settings(*fInterpreter));
    SessionTick();
  }
  // The commands that came meanwhile, in order, until one of them starts another load.
  while (!fWaitingForLoad.empty() && fLoadingPath.empty()) {
    BMessage message = std::move(fWaitingForLoad.front());
    fWaitingForLoad.pop_front();
    MessageReceived(&message);
  }
}

void Zanvel::FinishLoadsBeforeQuit() {
  while (!fLoadingPath.empty()) {
    {
      std::unique_lock<std::mutex> hold(fLoadLock);
      fLoadDone.wait(hold, [this] { return fLoadFinished; });
    }
    FinishLoad();
  }
}

void Zanvel::StopLoading() {
  fLoadCancel.store(true);
  if (fLoader.joinable())
    fLoader.join();
  if (!fLoadingPath.empty())
    Log(LogLevel::kWarn, "Zanvel: session \"%s\" not loaded: Zanvel is quitting", fLoadingPath.c_str());
  fLoadingPath.clear();
  if (!fWaitingForLoad.empty())
    Log(LogLevel::kWarn, "Zanvel: %d commands that waited for the session load were not run",
        int(fWaitingForLoad.size()));
  fWaitingForLoad.clear();
}

void Zanvel::KeepUnloadableAutosave(const std::string& path) {
  // Only a file that is there can be lost; a missing autosave is simply made anew.
  struct stat info = {};
  if (::lstat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
    return;
  std::string why;
  for (int n = 0; n < 1000; n++) {
    const std::string aside = path + ".bad" + (n == 0 ? "" : "." + std::to_string(n));
    // Never over an older one kept the same way.
    int moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a link fails on an existing name too.
      moved = ::link(path.c_str(), aside.c_str());
      if (moved == 0)
        ::unlink(path.c_str());
    }
    if (moved == 0) {
      Log(LogLevel::kWarn, "Zanvel: the autosave that could not be loaded is kept as \"%s\"", aside.c_str());
      return;
    }
    if (errno != EEXIST) {
      why = std::strerror(errno);
      break;
    }
  }
  if (why.empty())
    why = "too many kept already";
  fAutosaveKept = true;
  Log(LogLevel::kWarn, "Zanvel: the autosave \"%s\" could not be loaded nor moved aside (%s); no autosaves this run",
      path.c_str(), why.c_str());
}

void Zanvel::Autosave() {
  // While a load runs the state is about to be replaced, and the file being read may be the
  // autosave itself; an autosave that could not be loaded nor moved aside is never overwritten.
  if (fInterpreter == nullptr || !fAutosaves || !fLoadingPath.empty() || fAutosaveKept)
    return;
  std::string why;
  if (!fSession.Autosave(*fInterpreter, &why))
    Log(LogLevel::kWarn, "Zanvel: autosave to \"%s\" failed: %s", SessionKeeper::AutosavePath().c_str(),
                 why.c_str());
  fLastAutosave = system_time();
}

void Zanvel::SessionTick() {
  if (fInterpreter == nullptr)
    return;
  NearRepeat repeat;
  if (fInterpreter->TakeNearRepeat(&repeat)) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Key frame %d looks almost like key frame %d (they differ by %.1f%%) but has other "
                  "values: the position will jump between them on that pose.",
                  int(repeat.added + 1), int(repeat.like + 1), double(repeat.relative) * 100.0);
    Log(LogLevel::kWarn, "Zanvel: %s", text);
    fWindows->ShowNotice("Similar Key Frames", text);
  }
  const bool changed = fSession.Changed(*fInterpreter);
  const std::string name = fSession.Path();
  if (name != fShownTitle || changed != fShownChanged) {
    fShownTitle = name;
    fShownChanged = changed;
    fWindows->ShowSession(fSession.Name().c_str(), fSession.Path().c_str(), changed);
  }
  if (system_time() - fLastAutosave >= kAutosavePeriod)
    Autosave();
}

void Zanvel::StartSessionTicks() {
  if (fTicks.joinable())
    return;
  fTicks = std::thread([this] {
    std::unique_lock<std::mutex> hold(fTickLock);
    while (!fTickWake.wait_for(hold, std::chrono::seconds(1), [this] { return fTicksStop; })) {
      hold.unlock();
      PostMessage(kSessionTick);
      hold.lock();
    }
  });
}

void Zanvel::StopSessionTicks() {
  {
    std::lock_guard<std::mutex> hold(fTickLock);
    fTicksStop = true;
  }
  fTickWake.notify_all();
  if (fTicks.joinable())
    fTicks.join();
}

void Zanvel::ShowSetTargetAppWindow(bool matched) {
  fWindows->OpenSetTargetAppWindow(BRect(100, 100, 400, 200), fInterpreter.get(), matched);
}

bool Zanvel::ControlState(const BMessage* message, bool* on) const {
  // A control's state travels in "source": a bool, or an int32 that counts as on when
  // non-zero (the form every sender, OSC included, can produce).
  if (!message->HasField("source")) {
    Refuse(message->what, "no \"source\" (the check box state)");
    return false;
  }
  bool flag = false;
  int32 value = 0;
  if (message->FindBool("source", &flag) == B_OK) {
    *on = flag;
    return true;
  }
  if (message->FindInt32("source", &value) == B_OK) {
    *on = value != 0;
    return true;
  }
  Refuse(message->what, "\"source\" must be a bool or an int32");
  return false;
}

bool Zanvel::ControlText(const BMessage* message, std::string* text) const {
  if (!message->HasField("source")) {
    Refuse(message->what, "no \"source\" (the field's text)");
    return false;
  }
  if (message->FindString("source", text) != B_OK) {
    Refuse(message->what, "\"source\" must be a string");
    return false;
  }
  return true;
}

void Zanvel::MessageReceived(BMessage* message) {
  const uint32 code = message->what;
  // Another program must not wait for a person: its commands' alerts never hold the queue.
  ScopedNoWaitAlerts noWait(message->IsSourceRemote());
  if (fInterpreter == nullptr) {
    // Commands can arrive from other programs before start-up has built the interpreter.
    switch (code) {
      case FourCC("abut"):
        ShowAbout();
        return;
      case FourCC("stat"):
        ReplyStatus(message);
        return;
      default:
        if (code != B_QUIT_REQUESTED && code != B_READY_TO_RUN)
          Refuse(code, "Zanvel is still starting");
        BApplication::MessageReceived(message);
        return;
    }
  }

  // While a session loads, questions are answered and everything else waits for the load.
  if (!fLoadingPath.empty() && code != FourCC("stat") && code != FourCC("abut") && code != kSessionTick &&
      code != kSessionLoaded) {
    if (fWaitingForLoad.size() >= kMaxWaitingForLoad) {
      Refuse(code, "a session is loading and too many commands wait for it");
      return;
    }
    fWaitingForLoad.push_back(*message);
    return;
  }

  bool on = false;
  std::string text;
  int32 index = 0;
  switch (code) {
    case FourCC("abut"):
      ShowAbout();
      break;
    case FourCC("save"):
      SaveSession(message);
      break;
    case FourCC("load"): {
      if (message->FindString("path", &text) != B_OK || text.empty()) {
        Refuse(code, message->HasField("path") ? "\"path\" must be a non-empty string"
                                               : "no \"path\" (the session file)");
        break;
      }
      LoadSession(text, message->IsSourceRemote());
      break;
    }
    case kSessionTick:
      SessionTick();
      break;
    case kSessionLoaded:
      FinishLoad();
      break;
    case FourCC("addi"):
      fInterpreter->SaveNextImageToMatcher();
      break;
    case FourCC("addk"):
      // A session holds no more (loading a larger one would take too long).
      if (fInterpreter->CountKeyFrames() >= kSessionMaxKeyFrames) {
        Refuse(code, ("there are " + std::to_string(kSessionMaxKeyFrames) + " key frames, the most a session holds").c_str());
        break;
      }
      fInterpreter->SaveNextImageAsKeyframe();
      break;
    case FourCC("bkdx"): {
      status_t status = message->FindInt32("index", &index);
      if (status != B_OK) {
        Refuse(code, message->HasField("index") ? "\"index\" must be an int32"
                                                : "no \"index\" (the buss entry, 0 to 15)");
        break;
      }
      // Buss ids become MIDI note numbers: only the sixteen entries of the pop-up exist.
      if (index < 0 || index > 15) {
        Refuse(code, "\"index\" must be 0 to 15 (busses 1 to 16)");
        break;
      }
      fInterpreter->SetKDXBussId(index + 1);
      break;
    }
    case FourCC("blii"):
      if (ControlState(message, &on))
        fInterpreter->SetBlendInputImages(on);
      break;
    case FourCC("cl2k"):
    case FourCC("clkf"):
      fInterpreter->ClearKeyframes();
      break;
    case FourCC("clma"):
      fInterpreter->ClearMatcher();
      break;
    case FourCC("lcsp"):
    case FourCC("port"): {
      if (message->FindString("port", &text) != B_OK) {
        Refuse(code, message->HasField("port") ? "\"port\" must be a string"
                                               : "no \"port\" (the device name)");
        break;
      }
      if (code == FourCC("port"))
        fInterpreter->SetMidiPort(text.c_str());
      else
        fInterpreter->SetLCSSerialPort(text.c_str());
      break;
    }
    case FourCC("lcss"):
      if (ControlState(message, &on))
        fInterpreter->SetLCSSendPosition(on);
      break;
    case FourCC("lcsz"): {
      // Without an index the mapping goes back to the first entry, "pan".
      if (message->HasField("index") && message->FindInt32("index", &index) != B_OK) {
        Refuse(code, "\"index\" must be an int32");
        break;
      }
      if (index < 0 || index > 2) {
        Refuse(code, "\"index\" must be 0 (pan), 1 (divergence) or 2 (level)");
        break;
      }
      fInterpreter->SetLCSZMapping(index);
      break;
    }
    case FourCC("mm2m"):
      if (ControlState(message, &on))
        fInterpreter->SetSendMatchedAsModwheelToMidiPort(on);
      break;
    case FourCC("mn2m"):
      if (ControlState(message, &on))
        fInterpreter->SetSendMatchedAsNotesToMidiPort(on);
      break;
    case FourCC("mn2s"):
      if (ControlState(message, &on))
        fInterpreter->SetSendMatchedAsNotesToSynth(on);
      break;
    case FourCC("mtta"):
      if (ControlState(message, &on))
        fInterpreter->SetSendMatchedAsBMessages(on);
      break;
    case FourCC("ntom"):
      if (ControlState(message, &on))
        fInterpreter->SetSendNotesToMidiPort(on);
      break;
    case FourCC("ntos"):
      if (ControlState(message, &on))
        fInterpreter->SetSendNotesToSynth(on);
      break;
    case FourCC("tmpo"): {
      float tempo = 0;
      if (message->FindFloat("tempo", &tempo) != B_OK) {
        Refuse(code, message->HasField("tempo") ? "\"tempo\" must be a float"
                                                : "no \"tempo\" (beats per minute, 20 to 300)");
        break;
      }
      if (!(tempo >= kMinTempo && tempo <= kMaxTempo)) {
        Refuse(code, "\"tempo\" must be 20 to 300 beats per minute");
        break;
      }
      fInterpreter->SetTempo(tempo);
      break;
    }
    case FourCC("jtrn"):
      if (ControlState(message, &on))
        fInterpreter->SetFollowTransport(on);
      break;
    case FourCC("pkdx"):
      if (ControlState(message, &on))
        fInterpreter->SetSendToKDX(on);
      break;
    case FourCC("ptta"):
      if (ControlState(message, &on))
        fInterpreter->SetSendBMessages(on);
      break;
    case FourCC("smac"):
      if (ControlText(message, &text))
        fInterpreter->SetMatchedBMessageCommand(PackCommandCode(text.c_str()));
      break;
    case FourCC("stac"):
      if (ControlText(message, &text))
        fInterpreter->SetBMessageCommand(PackCommandCode(text.c_str()));
      break;
    case FourCC("smas"):
    case FourCC("stas"):
      if (ControlText(message, &text)) {
        if (code == FourCC("smas"))
          fInterpreter->SetMatchedAppSignature(text.c_str());
        else
          fInterpreter->SetDestinationAppSignature(text.c_str());
      }
      break;
    case FourCC("smap"):
      ShowSetTargetAppWindow(true);
      break;
    case FourCC("stap"):
      ShowSetTargetAppWindow(false);
      break;
    case FourCC("smii"):
      if (ControlState(message, &on))
        fInterpreter->SetSmoothInputImages(on);
      break;
    case FourCC("smoo"):
      if (ControlState(message, &on))
        fInterpreter->SetSmoothing(on);
      break;
    case FourCC("stat"):
      ReplyStatus(message);
      break;
    case FourCC("stop"):
      fGraph.StopProducer();
      break;
    case FourCC("strt"):
      fGraph.StartProducer();
      break;
    case FourCC("vdeo"):
      OpenVideoPreferences();
      break;
    default:
      BApplication::MessageReceived(message);
      break;
  }
  // A switch, choice or device another program set shows in the window as if clicked there
  // (nothing is sent again); for the window's own clicks the controls already show it.
  if (ShowsInControls(code))
    fWindows->ShowSettings(fSession.Settings(*fInterpreter));
  PublishStatus();
}

status_t Zanvel::SetUpNodes() {
  fGraph.errorAlert = [](const char* message, status_t status) { ErrorAlert(message, status); };
  return fGraph.SetUpNodes(fVideoView, fInterpreter.get(), &fTuning, fSizes.analysisWidth, fSizes.analysisHeight);
}

void Zanvel::TearDownNodes() { fGraph.TearDownNodes(); }

BMessage Zanvel::StatusMessage() const {
  // The key of each output is the command code of its switch, in the order of
  // ImageInterpreter::OutputStatuses.
  static constexpr const char* kOutputKeys[] = {"ptta", "mtta", "mn2m", "pkdx", "ntom", "lcss"};
  auto count = [](uint64_t n) { return int32(std::min<uint64_t>(n, uint64_t(INT32_MAX))); };
  std::lock_guard<std::mutex> hold(fStatusLock);
  // Before the interpreter exists (a start-up alert waits): nothing stored, nothing on.
  ImageInterpreter* interpreter = fStatus.interpreter;
  BMessage reply(kStatusReply);
  reply.AddInt32("examples", interpreter ? interpreter->CountExamples() : 0);
  reply.AddInt32("keyframes", interpreter ? interpreter->CountKeyFrames() : 0);
  reply.AddFloat("fps", interpreter ? interpreter->FrameRate() : 0.0f);
  reply.AddInt32("width", fStatus.width);
  reply.AddInt32("height", fStatus.height);
  std::vector<OutputStatus> outputs;
  if (interpreter != nullptr)
    outputs = interpreter->OutputStatuses();
  outputs.resize(std::size(kOutputKeys));
  for (size_t i = 0; i < outputs.size(); i++) {
    const std::string key = kOutputKeys[i];
    reply.AddBool(key.c_str(), outputs[i].on);
    reply.AddInt32((key + "_sent").c_str(), count(outputs[i].sent));
    reply.AddInt32((key + "_dropped").c_str(), count(outputs[i].dropped));
    reply.AddInt32((key + "_failed").c_str(), count(outputs[i].failed));
  }
  reply.AddString("midi", interpreter ? interpreter->MidiDeviceName() : std::string("none"));
  reply.AddString("serial", interpreter ? interpreter->LCSDeviceName() : std::string());
  // The session file in use; empty before the first save or load.
  reply.AddString("session", fStatus.session);
  // Why nothing goes on while the application's thread waits for a click.
  reply.AddString("alert", AlertService::Current()->WaitingText());
  // The session file being loaded; empty when none is.
  reply.AddString("loading", fStatus.loading);
  // From a frame's arrival to each of its messages leaving, over the last seconds.
  const FrameLatency::Summary latency = FrameLatency::Shared().Over();
  reply.AddFloat("latency_p50_ms", float(latency.p50) / 1000.0f);
  reply.AddFloat("latency_p99_ms", float(latency.p99) / 1000.0f);
  reply.AddFloat("latency_max_ms", float(latency.max) / 1000.0f);
  // OSC datagrams dropped because their sender is not allowed (--osc-allow).
  reply.AddInt32("osc_refused", count(fOscRefused ? fOscRefused() : 0));
  return reply;
}

void Zanvel::ReplyStatus(const BMessage* message) {
  BMessage reply = StatusMessage();
  if (!message->IsSourceRemote()) {
    // Asked from within the program: the terminal is the only one to tell.
    std::printf("%s\n", message_to_line(reply).c_str());
    std::fflush(stdout);
    return;
  }
  status_t status = message->SendReply(&reply);
  if (status != B_OK)
    Log(LogLevel::kWarn, "Zanvel: status reply not sent: %s",
                 status == B_WOULD_BLOCK ? "the sender is not reading" : "the sender has gone");
}

void Zanvel::ShowAbout() {
  (new BAlert("About Zanvel", kAboutText, "wow", nullptr, nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT))->Go();
}

void Zanvel::OpenVideoPreferences() {
  if (fGraph.fMediaRoster == nullptr || fGraph.fProducerNode == media_node::null)
    return;
  fWindows->OpenVideoPreferences(fGraph.fProducerNode, float(fSizes.windowWidth + 56), 28);
}
