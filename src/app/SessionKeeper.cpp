/*
 * Saves the user's trained examples, key frames and settings to session files, loads them back,
 * and tells when the running state differs from the last saved one. A Mark pairs the captured
 * settings with the interpreter's count of training changes, so comparing states copies no
 * pictures. Start sets both fSaved and fAutosaved; Save and Apply move fSaved, and Autosave moves
 * fAutosaved. Capture copies every example and key frame into a Session through PictureOf and
 * BinsOf. Prepare goes the other way through ImageOf, building a TrainingSet and a
 * MultiInterpolator that Apply hands to the interpreter.
 */
#include "app/SessionKeeper.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/GrayscaleImage.h"
#include "analysis/MultiInterpolator.h"
#include "analysis/RGBAImage.h"
#include "app/Sizes.h"
#include "capture/Tuning.h"
#include "interpreter/ImageInterpreter.h"
#include "session/SessionFile.h"

namespace {

// Copies the image into a tightly packed picture. Each row is width times BytesPerPixel bytes,
// taken at steps of bytesPerRow, so any padding at a row's end is left out.
SessionPicture PictureOf(const Image& image) {
  SessionPicture picture;
  picture.width = image.width;
  picture.height = image.height;
  const auto* rows = static_cast<const uint8_t*>(image.pixels);
  // An image with no pixels, or with a zero or negative size, becomes a 0×0 picture with no pixel
  // data.
  if (rows == nullptr || image.width <= 0 || image.height <= 0) {
    picture.width = picture.height = 0;
    return picture;
  }
  // Only 8 bits per pixel counts as gray. Every other depth is saved as colour.
  picture.kind = image.bitsPerPixel == 8 ? SessionPicture::kGray : SessionPicture::kColor;
  const size_t rowBytes = size_t(image.width) * picture.BytesPerPixel();
  picture.pixels.resize(rowBytes * size_t(image.height));
  for (int32 y = 0; y < image.height; y++)
    std::memcpy(&picture.pixels[rowBytes * size_t(y)], rows + size_t(y) * size_t(image.bytesPerRow), rowBytes);
  if (picture.kind == SessionPicture::kColor)
    for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 0;
  return picture;
}

// An image of the analysis's colour space owning a copy of the picture's pixels.
Image* ImageOf(const SessionPicture& picture, color_space colorSpace) {
  // The pixels go into a malloc'd buffer handed to the new image. If malloc fails, the result is
  // null, and Prepare reports it as a lack of memory.
  const size_t count = size_t(picture.width) * size_t(picture.height);
  const uint8_t* in = picture.pixels.data();
  if (colorSpace == B_GRAY8) {
    auto* out = static_cast<uint8_t*>(std::malloc(count));
    if (out == nullptr) return nullptr;
    // A colour picture becomes gray by weighting bytes 2, 1 and 0 by 30, 59 and 11 hundredths,
    // with +50 rounding to the nearest value. A pixel of 200 in all three bytes stays
    // (6000+11800+2200+50)/100 = 200. A pixel with only byte 2 at 255 gives (7650+50)/100 = 77.
    for (size_t i = 0; i < count; i++)
      out[i] = picture.kind == SessionPicture::kGray
                   ? in[i]
                   : uint8_t((30 * in[4 * i + 2] + 59 * in[4 * i + 1] + 11 * in[4 * i] + 50) / 100);
    // The rows are packed, so the stride equals the width.
    return new GrayscaleImage(out, picture.width, picture.height, picture.width);
  }
  auto* out = static_cast<uint8_t*>(std::malloc(count * 4));
  if (out == nullptr) return nullptr;
  if (picture.kind == SessionPicture::kColor) {
    std::memcpy(out, in, count * 4);
  } else {
    // A gray value fills the first three bytes of its colour pixel, and the fourth is 0, as
    // PictureOf saves it.
    for (size_t i = 0; i < count; i++) {
      out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = in[i];
      out[4 * i + 3] = 0;
    }
  }
  return new RGBAImage(out, picture.width, picture.height, picture.width * 4);
}

std::vector<float> BinsOf(const OrientationHistogram& histogram) {
  return std::vector<float>(histogram.bins, histogram.bins + histogram.numBins);
}

// Makes the folder and the ones above it, for the user only.
bool MakeFolders(const std::string& folder) {
  // The search starts at index 1 so that a leading '/' never yields an empty path. For
  // "/home/u/.local/state/zanvel", it makes "/home", then "/home/u", and so on. When find returns
  // npos, substr takes the whole path, and that pass is the last. A folder that already exists
  // counts as made. On failure, errno is left for the caller.
  for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

SessionKeeper::SessionKeeper(Tuning& tuning, color_space colorSpace) : fTuning(tuning), fColorSpace(colorSpace) {}

// Both marks start equal to the running state. Nothing counts as changed, and Autosave writes
// nothing until something changes.
void SessionKeeper::Start(ImageInterpreter& interpreter) { fSaved = fAutosaved = Current(interpreter); }

// XDG_STATE_HOME counts only when it holds an absolute path. Otherwise HOME=/home/u gives
// /home/u/.local/state/zanvel/last.zanvel.
std::string SessionKeeper::AutosavePath() {
  std::string folder;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    folder = state;
  else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    folder = std::string(home) + "/.local/state";
  else
    return "";
  return folder + "/zanvel/last.zanvel";
}

// "/a/b/song.zanvel" gives "song". Without a slash, rfind returns npos, and npos + 1 wraps to 0,
// so the whole path is taken. A name that is only ".zanvel" keeps its extension, because the name
// must be longer than the extension.
std::string SessionKeeper::Name() const {
  if (fPath.empty()) return "Untitled";
  std::string name = fPath.substr(fPath.rfind('/') + 1);
  const std::string extension = ".zanvel";
  if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
    name.resize(name.size() - extension.size());
  return name;
}

// The three tuning values are read with relaxed loads. Everything else comes from the
// interpreter's getters.
SessionSettings SessionKeeper::CaptureSettings(ImageInterpreter& in) const {
  SessionSettings s;
  s.smoothingAmount = fTuning.fSmoothingAlpha.load(std::memory_order_relaxed);
  s.edgeContrastThreshold = fTuning.fContrastThreshold.load(std::memory_order_relaxed);
  s.temporalBlending = fTuning.fTemporalBlending.load(std::memory_order_relaxed);
  s.smoothInputImages = in.SmoothInputImages();
  s.blendInputImages = in.BlendInputImages();
  s.smoothOutput = in.Smoothing();
  char signature[256];
  // One 256-byte buffer serves both signatures. Each signature is copied into a string before the
  // buffer is reused.
  in.GetDestinationAppSignature(signature, sizeof signature);
  s.position = {in.SendBMessages(), signature, in.GetBMessageCommand()};
  in.GetMatchedAppSignature(signature, sizeof signature);
  s.matched = {in.SendMatchedAsBMessages(), signature, in.GetMatchedBMessageCommand()};
  s.midiPort = in.ChosenMidiPort();
  s.matchedNoteToMidi = in.SendMatchedAsNotesToMidiPort();
  s.matchedModwheelToMidi = in.SendMatchedAsModwheelToMidiPort();
  s.matchedNoteToSynth = in.SendMatchedAsNotesToSynth();
  s.notesToMidi = in.SendNotesToMidiPort();
  s.notesToSynth = in.SendNotesToSynth();
  s.positionToMidi = in.SendToKDX();
  s.buss = in.KDXBussId();
  s.tempo = in.Tempo();
  s.followTransport = in.FollowTransport();
  s.lcsDevice = in.ChosenLCSSerialPort();
  s.positionToLcs = in.LCSSendPosition();
  s.lcsZMapping = in.LCSZMapping();
  return s;
}

SessionKeeper::Mark SessionKeeper::Current(ImageInterpreter& interpreter) const {
  return {CaptureSettings(interpreter), interpreter.CountTrainingChanges()};
}

// The analysis size is whatever UseAnalysisSize last set, or 0×0 before it. The first callback
// adds an example and the second adds a key frame.
Session SessionKeeper::Capture(ImageInterpreter& interpreter) const {
  Session session;
  session.settings = CaptureSettings(interpreter);
  session.analysisWidth = fWidth;
  session.analysisHeight = fHeight;
  session.numBins = interpreter.NumBins();
  session.contrastThreshold = session.settings.edgeContrastThreshold;
  interpreter.VisitTraining(
      [&](const Image& image, const OrientationHistogram& histogram) {
        session.examples.push_back({PictureOf(image), BinsOf(histogram)});
      },
      [&](const KeyFrame& keyFrame) {
        SessionKeyFrame k;
        k.picture = PictureOf(*keyFrame.image);
        k.histogram = BinsOf(*keyFrame.histogram);
        // At most three values are kept. Values a key frame lacks stay at SessionKeyFrame's
        // defaults.
        for (int i = 0; i < 3 && i < keyFrame.numValues; i++) k.values[i] = keyFrame.values[i];
        k.name = keyFrame.name;
        session.keyFrames.push_back(std::move(k));
      });
  return session;
}

bool SessionKeeper::Save(ImageInterpreter& interpreter, const std::string& path, std::string* why) {
  // The mark is taken before the capture. A change that arrives while the file is being written
  // therefore still shows as unsaved.
  const Mark mark = Current(interpreter);
  // On failure, fPath and fSaved stay as they were.
  if (!SaveSessionFile(path, Capture(interpreter), why)) return false;
  fPath = path;
  fSaved = mark;
  return true;
}

bool SessionKeeper::Autosave(ImageInterpreter& interpreter, std::string* why) {
  const Mark mark = Current(interpreter);
  // With nothing changed since the last autosave, the result is true and nothing is written.
  if (mark == fAutosaved) return true;
  const std::string path = AutosavePath();
  if (path.empty()) {
    *why = "neither XDG_STATE_HOME nor HOME is set";
    return false;
  }
  // The folder is everything before the last '/' of the path.
  if (!MakeFolders(path.substr(0, path.rfind('/')))) {
    *why = std::string("cannot make its folder: ") + std::strerror(errno);
    return false;
  }
  if (!SaveSessionFile(path, Capture(interpreter), why)) return false;
  // Only fAutosaved moves. fPath and fSaved are left alone.
  fAutosaved = mark;
  return true;
}

bool SessionKeeper::Changed(ImageInterpreter& interpreter) const { return !(Current(interpreter) == fSaved); }

// The constructor and destructor are defined here, where TrainingSet and MultiInterpolator are
// complete types, as the unique_ptr members need.
PreparedSession::PreparedSession() = default;
PreparedSession::~PreparedSession() = default;

bool SessionKeeper::Load(ImageInterpreter& interpreter, const std::string& path, std::string* why) {
  std::unique_ptr<PreparedSession> prepared = Prepare(path, why);
  if (prepared == nullptr) return false;
  Apply(interpreter, *prepared, path);
  return true;
}

// Works only on the file and on objects it makes itself. cancel is passed to LoadSessionFile and
// checked once more after the sets are built.
std::unique_ptr<PreparedSession> SessionKeeper::Prepare(const std::string& path, std::string* why,
                                                        const std::atomic<bool>* cancel) const {
  Session session;
  if (!LoadSessionFile(path, &session, why, cancel)) return nullptr;

  // Everything is checked; build the new sets before anything changes.
  auto prepared = std::make_unique<PreparedSession>();
  const float threshold = session.contrastThreshold;
  // The threshold and bin count come from the file, not from the running tuning.
  prepared->examples = std::make_unique<TrainingSet>(threshold, session.numBins);
  prepared->keyFrames = std::make_unique<MultiInterpolator>(threshold, session.numBins, 3, 1.0f);
  for (SessionExample& e : session.examples) {
    Image* image = ImageOf(e.picture, fColorSpace);
    if (image == nullptr) {
      *why = "not enough memory for its pictures";
      return nullptr;
    }
    // The picture lives on in the image; its copy goes at once, so a large session is
    // never held twice.
    std::vector<uint8_t>().swap(e.picture.pixels);
    prepared->examples->Add(image, new OrientationHistogram(e.histogram.data(), session.numBins));
  }
  // All key frames join the interpolators before their coefficients are solved, once.
  std::vector<std::pair<KeyFrame*, OrientationHistogram*>> added;
  for (SessionKeyFrame& k : session.keyFrames) {
    Image* image = ImageOf(k.picture, fColorSpace);
    if (image == nullptr) {
      // On failure, the key frames built so far are deleted, each with its image and both of its
      // histograms, because none has reached the interpolator yet.
      for (auto& [keyFrame, histogram] : added) {
        delete keyFrame->image;
        delete keyFrame;
        delete histogram;
      }
      *why = "not enough memory for its pictures";
      return nullptr;
    }
    std::vector<uint8_t>().swap(k.picture.pixels);
    // Two histograms are built from the same bins: one for the KeyFrame itself and a separate one
    // paired with it.
    added.emplace_back(new KeyFrame(image, new OrientationHistogram(k.histogram.data(), session.numBins), k.values,
                                    3, k.name),
                       new OrientationHistogram(k.histogram.data(), session.numBins));
  }
  prepared->keyFrames->AddSavedKeyFrames(added);
  // If cancelled, null is returned, and the sets already built are destroyed along with prepared.
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
    *why = "the load was cancelled";
    return nullptr;
  }
  prepared->settings = session.settings;
  prepared->analysisWidth = session.analysisWidth;
  prepared->analysisHeight = session.analysisHeight;
  return prepared;
}

void SessionKeeper::Apply(ImageInterpreter& interpreter, PreparedSession& prepared, const std::string& path) {
  // The sets are released to the interpreter, which leaves prepared holding null. A
  // PreparedSession must therefore be applied only once.
  interpreter.ReplaceTraining(prepared.examples.release(), prepared.keyFrames.release());
  ApplySettings(interpreter, prepared.settings);
  fPath = path;
  fLoadedWidth = prepared.analysisWidth;
  fLoadedHeight = prepared.analysisHeight;
  // fSaved is taken from the interpreter after the settings are applied, so a session just loaded
  // shows no changes. fAutosaved is untouched, so the next Autosave writes the loaded state if it
  // differs.
  fSaved = Current(interpreter);
}

void SessionKeeper::ApplySettings(ImageInterpreter& in, const SessionSettings& s) {
  // The present settings are read before anything is set. Each interpreter setter below runs only
  // for a value that differs from them.
  const SessionSettings now = CaptureSettings(in);
  // The tuning values are stored every time, differing or not.
  fTuning.fSmoothingAlpha.store(s.smoothingAmount, std::memory_order_relaxed);
  fTuning.fContrastThreshold.store(s.edgeContrastThreshold, std::memory_order_relaxed);
  fTuning.fTemporalBlending.store(s.temporalBlending, std::memory_order_relaxed);
  if (s.smoothInputImages != now.smoothInputImages) in.SetSmoothInputImages(s.smoothInputImages);
  if (s.blendInputImages != now.blendInputImages) in.SetBlendInputImages(s.blendInputImages);
  if (s.smoothOutput != now.smoothOutput) in.SetSmoothing(s.smoothOutput);

  // Where messages go before the outputs that send them; a target that moved is looked up
  // afresh by switching its output on again.
  if (s.position.code != now.position.code) in.SetBMessageCommand(s.position.code);
  if (s.position.signature != now.position.signature) in.SetDestinationAppSignature(s.position.signature.c_str());
  // For example, with the output on before and after and the signature going from "a" to "b", the
  // signature is set to "b" and then SetSendBMessages(true) runs again.
  if (s.position.on != now.position.on || (s.position.on && s.position.signature != now.position.signature))
    in.SetSendBMessages(s.position.on);
  if (s.matched.code != now.matched.code) in.SetMatchedBMessageCommand(s.matched.code);
  if (s.matched.signature != now.matched.signature) in.SetMatchedAppSignature(s.matched.signature.c_str());
  if (s.matched.on != now.matched.on || (s.matched.on && s.matched.signature != now.matched.signature))
    in.SetSendMatchedAsBMessages(s.matched.on);

  // A device that is not there says so as a choice from the menu would; the rest goes on.
  if (s.midiPort != now.midiPort) in.SetMidiPort(s.midiPort.c_str());
  // buss, tempo and transport are set after the MIDI port, each only when it differs.
  if (s.buss != now.buss) in.SetKDXBussId(s.buss);
  if (s.tempo != now.tempo) in.SetTempo(s.tempo);
  if (s.followTransport != now.followTransport) in.SetFollowTransport(s.followTransport);
  if (s.matchedNoteToMidi != now.matchedNoteToMidi) in.SetSendMatchedAsNotesToMidiPort(s.matchedNoteToMidi);
  if (s.matchedModwheelToMidi != now.matchedModwheelToMidi)
    in.SetSendMatchedAsModwheelToMidiPort(s.matchedModwheelToMidi);
  if (s.matchedNoteToSynth != now.matchedNoteToSynth) in.SetSendMatchedAsNotesToSynth(s.matchedNoteToSynth);
  if (s.notesToMidi != now.notesToMidi) in.SetSendNotesToMidiPort(s.notesToMidi);
  if (s.notesToSynth != now.notesToSynth) in.SetSendNotesToSynth(s.notesToSynth);
  if (s.positionToMidi != now.positionToMidi) in.SetSendToKDX(s.positionToMidi);

  // As above, the port is chosen before sending positions to it is switched on.
  if (s.lcsDevice != now.lcsDevice) in.SetLCSSerialPort(s.lcsDevice.c_str());
  if (s.lcsZMapping != now.lcsZMapping) in.SetLCSZMapping(s.lcsZMapping);
  if (s.positionToLcs != now.positionToLcs) in.SetLCSSendPosition(s.positionToLcs);
}
