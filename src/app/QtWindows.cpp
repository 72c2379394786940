/*
 * Owns the program's Qt windows and passes the application's calls on to them. The splash, the
 * video window and the control panel each sit in a unique_ptr, and opening one again replaces the
 * earlier one. Windows opened on demand (target-app windows, video preferences and notices) are
 * kept as QPointers in fOnDemand. A QPointer goes null when Qt deletes its widget, so the lookups
 * return only live windows. ShowSettings pushes a session's settings into the control widgets,
 * which it finds by object name, with their signals blocked. CloseAll, which the destructor also
 * runs, deletes the on-demand windows first and then releases the fixed ones.
 */
#include "app/QtWindows.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QSignalBlocker>

#include "app/ControlPanel.h"
#include "app/ControlWindow.h"
#include "app/SetTargetAppWindow.h"
#include "app/SplashWindow.h"
#include "app/VideoWindow.h"
#include "app/PropSlider.h"
#include "capture/Tuning.h"
#include "session/Session.h"

QIcon ProgramIcon() {
  return QIcon(":/zanvel/zanvel.png");
}

// tuning may be null. OpenControlWindow then makes a Tuning of its own.
QtWindows::QtWindows(Tuning* tuning) : fTuning(tuning) {
  // Every window of the program shows it, those opened on demand included.
  QApplication::setWindowIcon(ProgramIcon());
}

QtWindows::~QtWindows() {
  CloseAll();
}

void QtWindows::ShowSplash(BRect frame, const char* text) {
  fSplash = std::make_unique<SplashWindow>(frame, text);
  fSplash->show();
}

void QtWindows::ActivateSplash() {
  if (fSplash) {
    fSplash->raise();
    fSplash->activateWindow();
  }
}

void QtWindows::CloseSplash() {
  fSplash.reset();
}

// Replaces any earlier video window. The returned view is the one inside the new window.
BView* QtWindows::OpenVideoWindow(BRect frame, const char* title, const AnalysisSizes& sizes) {
  fVideo = std::make_unique<VideoWindow>(frame, title, sizes);
  return fVideo->VideoView();
}

ControlViews QtWindows::OpenControlWindow(BRect frame, const AnalysisSizes& sizes) {
  // The Tuning made here is held in fOwnTuning. Once fTuning points at it, later control windows
  // reuse it instead of making another.
  if (fTuning == nullptr) {
    fOwnTuning = std::make_unique<Tuning>();
    fTuning = fOwnTuning.get();
  }
  fControl = std::make_unique<ControlPanel>(frame, fTuning, sizes);
  return fControl->Views();
}

void QtWindows::OpenSetTargetAppWindow(BRect frame, ImageInterpreter* interpreter, bool matched) {
  fOnDemand.emplace_back(new SetTargetAppWindow(frame, interpreter, matched));
}

bool QtWindows::OpenVideoPreferences(media_node node, float left, float top) {
  // A null window from Open is not kept, and false reports it.
  ControlWindow* window = ControlWindow::Open(node, left, top);
  if (window == nullptr)
    return false;
  fOnDemand.emplace_back(window);
  return true;
}

std::vector<SetTargetAppWindow*> QtWindows::TargetAppWindows() const {
  std::vector<SetTargetAppWindow*> windows;
  // A window already deleted gives data() == null, and dynamic_cast of null is null, so it is
  // skipped. Its entry stays in fOnDemand until CloseAll.
  for (const QPointer<QWidget>& widget : fOnDemand) {
    if (auto* window = dynamic_cast<SetTargetAppWindow*>(widget.data()))
      windows.push_back(window);
  }
  return windows;
}

std::vector<ControlWindow*> QtWindows::PreferenceWindows() const {
  std::vector<ControlWindow*> windows;
  for (const QPointer<QWidget>& widget : fOnDemand) {
    if (auto* window = dynamic_cast<ControlWindow*>(widget.data()))
      windows.push_back(window);
  }
  return windows;
}

void QtWindows::Follow(ImageInterpreter* interpreter) {
  if (fControl)
    fControl->Follow(interpreter);
  if (fVideo)
    fVideo->Follow(interpreter);
}

void QtWindows::ShowSession(const char* name, const char* path, bool changed) {
  if (fVideo)
    fVideo->ShowSession(QString::fromUtf8(name), QString::fromUtf8(path), changed);
}

std::string QtWindows::AskSessionPath() {
  // Runs modally with exec(), on top of the video window if there is one. With no video window,
  // fVideo.get() is null and the dialog has no parent.
  QFileDialog dialog(fVideo.get(), "Save Session", QString(), "Zanvel sessions (*.zanvel);;All files (*)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("zanvel");
  // A cancelled dialog, or one with nothing selected, gives "".
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return "";
  return dialog.selectedFiles().first().toStdString();
}

void QtWindows::ShowNotice(const char* title, const char* text) {
  // The box is modeless and Qt deletes it when it closes, so its entry in fOnDemand goes null
  // then.
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(title), QString::fromUtf8(text),
                              QMessageBox::Ok, fVideo.get(), Qt::Dialog);
  box->setObjectName("notice");
  box->setModal(false);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
  fOnDemand.emplace_back(box);
}

namespace {

// Marks the menu's entry of that name, if there is one; the menu sends nothing.
void MarkEntry(QMenu* menu, const std::string& name, bool retitle) {
  if (menu == nullptr)
    return;
  // The whole text must match. With retitle, the menu's title becomes the marked entry's text, so
  // the chosen device shows in the menu bar.
  for (QAction* action : menu->actions()) {
    if (action->text() != QString::fromStdString(name))
      continue;
    const QSignalBlocker block(action);
    action->setChecked(true);
    if (retitle)
      menu->setTitle(action->text());
  }
}

}  // namespace

// Any widget not found by its object name is skipped, and the others are still set. The MIDI menu
// keeps its title and the LCS menu takes the port's name.
void QtWindows::ShowSettings(const SessionSettings& s) {
  if (fVideo)
    MarkEntry(fVideo->findChild<QMenu*>("MIDI"), s.midiPort, false);
  if (!fControl)
    return;
  MarkEntry(fControl->findChild<QMenu*>("LCS Serial Port"), s.lcsDevice, true);
  // Signals blocked: the values are in force already, nothing is to be sent again.
  const std::pair<const char*, bool> boxes[] = {
      {"Note to MIDI", s.matchedNoteToMidi},       {"Modwheel to MIDI", s.matchedModwheelToMidi},
      {"Matched to Target App", s.matched.on},     {"smooth output", s.smoothOutput},
      {"Notes to MIDI", s.notesToMidi},            {"Position to MIDI", s.positionToMidi},
      {"Position to Target App", s.position.on},   {"Smooth input images", s.smoothInputImages},
      {"blend input images", s.blendInputImages},  {"Position to LCS", s.positionToLcs},
      {"Follow JACK transport", s.followTransport},
  };
  // findChild searches all descendants of the panel, not just its direct children.
  for (const auto& [name, on] : boxes) {
    if (auto* box = fControl->findChild<QCheckBox*>(name)) {
      const QSignalBlocker block(box);
      box->setChecked(on);
    }
  }
  // Each slider at the position its callback turns into the value.
  const std::pair<const char*, double> sliders[] = {
      {"smoothing amount:", 1.0 - double(s.smoothingAmount)},
      {"edge contrast threshold:", double(s.edgeContrastThreshold) / 100.0},
      {"temporal blending:", double(s.temporalBlending)},
  };
  // For example, smoothingAmount 0.25 puts its slider at 0.75, and an edge contrast threshold of
  // 40 puts its slider at 0.4.
  for (const auto& [name, position] : sliders) {
    if (auto* slider = fControl->findChild<PropSlider*>(name))
      slider->SetPosition(position);
  }
  if (auto* buss = fControl->findChild<QComboBox*>("buss:")) {
    const QSignalBlocker block(buss);
    // buss counts from 1 and the combo box from 0, so buss 1 selects the first entry.
    buss->setCurrentIndex(s.buss - 1);
  }
  if (auto* tempo = fControl->findChild<QDoubleSpinBox*>("tempo:")) {
    const QSignalBlocker block(tempo);
    tempo->setValue(double(s.tempo));
  }
  const char* const mappings[] = {"pan", "divergence", "level"};
  // 0, 1 and 2 choose "pan", "divergence" and "level". Any other value leaves the radio buttons as
  // they are.
  if (s.lcsZMapping >= 0 && s.lcsZMapping < 3) {
    if (auto* radio = fControl->findChild<QRadioButton*>(mappings[s.lcsZMapping])) {
      const QSignalBlocker block(radio);
      radio->setChecked(true);
    }
  }
}

void QtWindows::CloseAll() {
  // Only windows still alive are deleted through the pointer. Closed ones are already null.
  for (QPointer<QWidget>& widget : fOnDemand) {
    if (widget)
      delete widget.data();
  }
  fOnDemand.clear();
  // AllowClose is called before each window is released. The video window otherwise answers a
  // close by posting a quit request and ignoring the close.
  if (fControl)
    fControl->AllowClose();
  if (fVideo)
    fVideo->AllowClose();
  fControl.reset();
  fVideo.reset();
  fSplash.reset();
}
