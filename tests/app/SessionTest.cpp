// Sessions through the real program: what one run trained and set is saved, and a later run
// started with --session matches the same pictures to the same examples and gives the same
// positions; files that are damaged, truncated, foreign or newer are refused without
// touching the running state, and a save that cannot be written leaves the old file whole.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <fstream>
#include <thread>

#include "../midi/JackPeer.h"
#include "../peers/TempFolder.h"
#include "ChildProcess.h"
#include "SerialLines.h"
#include "session/SessionFile.h"

namespace {

using namespace std::chrono_literals;

const std::string kZanvel = ZANVEL_BINARY;
const std::string kSend = ZANVEL_SEND;
const std::string kListen = ZANVEL_LISTEN;
const std::string kSignature = "application/x-vnd.morl-Zanvel";
const std::string kReceiver = "application/x-vnd.zanvel-session-receiver";
// Two still pictures that the analysis tells apart.
const std::string kBars = "pipeline:videotestsrc pattern=smpte";
const std::string kCheckers = "pipeline:videotestsrc pattern=checkers-8";

int Send(const std::vector<std::string>& words) { return SendCommand(kSend, kSignature, words); }

bool StartsWith(const std::string& line, const std::string& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

std::function<bool(const std::string&)> Has(const std::string& text) {
  return [text](const std::string& l) { return l.find(text) != std::string::npos; };
}

std::string Bytes(const std::string& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[8192];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
  }
  return bytes;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

Session Decoded(const std::string& path) {
  Session session;
  std::string why;
  EXPECT_TRUE(LoadSessionFile(path, &session, &why)) << path << ": " << why;
  return session;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fJack.Up()) << "jackd -d dummy did not come up";
    setenv("ZANVEL_MIDI_API", "jack", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_STATE_HOME", fState.Path().c_str(), 1);
    // Two serial lines: Zanvel opens the second for the LCS controller.
    ASSERT_TRUE(fLines.Ok());
    fLines.Export();
    fListener = std::make_unique<ChildProcess>(std::vector<std::string>{kListen, kReceiver});
    ASSERT_TRUE(fListener->Started());
  }
  // Zanvel on a still picture, its frames analysed.
  // Without a size the session must give one, or the size question would wait for ever.
  std::unique_ptr<ChildProcess> Start(const std::string& video, const std::vector<std::string>& more = {},
                                      bool size = true) {
    std::vector<std::string> argv = {kZanvel, "--video", video};
    if (size) argv.insert(argv.begin() + 1, {"--size", "160x120"});
    argv.insert(argv.end(), more.begin(), more.end());
    auto zanvel = std::make_unique<ChildProcess>(argv, ChildOptions{true, 0});
    EXPECT_TRUE(zanvel->Started());
    EXPECT_TRUE(zanvel->WaitForLines([](const std::string& l) { return l == "SetUpNodes OK!"; }, 1, 60s))
        << "Zanvel did not build its media graph";
    auto fps = [](const std::string& l) { return l.size() > 4 && l.compare(l.size() - 4, 4, " fps") == 0; };
    EXPECT_TRUE(zanvel->WaitForLines(fps, 5, 30s));
    return zanvel;
  }

  static void Quit(ChildProcess& zanvel) {
    ASSERT_EQ(Send({"_QRQ"}), 0);
    ASSERT_TRUE(zanvel.WaitForExit(30s)) << "Zanvel did not quit" << testing::PrintToString(zanvel.ErrorLines());
    EXPECT_EQ(zanvel.ExitCode(), 0);
  }

  // The listener's lines from index `from` on that start with `code`.
  std::vector<std::string> Received(size_t from, const std::string& code) const {
    std::vector<std::string> lines = fListener->Lines();
    std::vector<std::string> found;
    for (size_t i = from; i < lines.size(); i++)
      if (StartsWith(lines[i], code + " ")) found.push_back(lines[i]);
    return found;
  }
  bool WaitReceived(size_t from, const std::string& line, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<std::string> lines = fListener->Lines();
      for (size_t i = from; i < lines.size(); i++)
        if (lines[i] == line) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  size_t ListenerMark() const { return fListener->Lines().size(); }

  JackServer fJack;
  PrivateRuntimeFolder fRuntime;
  TempFolder fState;
  TempFolder fFiles;
  SerialLines fLines;
  std::unique_ptr<ChildProcess> fListener;
};

TEST_F(SessionTest, WhatOneRunTrainedMatchesTheSameAfterARestart) {
  // Blanks and letters beyond ASCII in the folder and the name.
  const std::string folder = fFiles / "Séance d'été";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string path = folder + "/réglage n° 1.zanvel";

  // First run, on the bars: one example and one key frame, the matched index and the position
  // to the listener.
  {
    auto zanvel = Start(kBars);
    const size_t mark = ListenerMark();
    ASSERT_EQ(Send({"smas", "source:string=" + kReceiver}), 0);
    ASSERT_EQ(Send({"smac", "source:string=mtch"}), 0);
    ASSERT_EQ(Send({"mtta", "source:bool=true"}), 0);
    ASSERT_EQ(Send({"stas", "source:string=" + kReceiver}), 0);
    ASSERT_EQ(Send({"stac", "source:string=posi"}), 0);
    ASSERT_EQ(Send({"ptta", "source:bool=true"}), 0);
    ASSERT_EQ(Send({"bkdx", "index:int32=6"}), 0);
    ASSERT_EQ(Send({"lcsz", "index:int32=2"}), 0);
    ASSERT_EQ(Send({"tmpo", "tempo:float=96.5"}), 0);
    ASSERT_EQ(Send({"jtrn", "source:bool=true"}), 0);
    ASSERT_EQ(Send({"addi"}), 0);
    ASSERT_EQ(Send({"addk"}), 0);
    EXPECT_TRUE(WaitReceived(mark, "mtch index=0", 20s));
    ASSERT_EQ(Send({"save", "path:string=" + path}), 0);
    EXPECT_TRUE(zanvel->WaitForErrorLines(Has("session saved to \"" + path + "\" (1 examples, 1 key frames)"), 1, 20s));
    // Quitting from another program autosaves too.
    Quit(*zanvel);
  }
  const std::string autosave = fState / "zanvel/last.zanvel";
  ASSERT_TRUE(std::filesystem::exists(autosave));
  EXPECT_EQ(Decoded(autosave), Decoded(path));

  // Second run, on the checkers: the session comes back (targets, codes and switches with
  // it: the listener hears the match at once), then a second example and key frame.
  std::string checkersPosition;
  {
    const size_t mark = ListenerMark();
    auto zanvel = Start(kCheckers, {"--session", path});
    EXPECT_TRUE(zanvel->WaitForErrorLines(Has("session \"" + path + "\" loaded (1 examples, 1 key frames)"), 1, 20s));
    EXPECT_TRUE(WaitReceived(mark, "mtch index=0", 20s)) << "the matched output did not come back on";
    // Other programs asking what Zanvel is doing hear which session it runs.
    ChildProcess status({kSend, "--timeout", "10000", "--wait-reply", kSignature, "stat"});
    ASSERT_TRUE(status.WaitForExit(30s));
    ASSERT_EQ(status.Lines().size(), 1u);
    EXPECT_NE(status.Lines()[0].find("session=\"" + path + "\""), std::string::npos) << status.Lines()[0];
    ASSERT_EQ(Send({"addi"}), 0);
    ASSERT_EQ(Send({"addk"}), 0);
    EXPECT_TRUE(WaitReceived(mark, "mtch index=1", 20s));
    // The position of the checkers now that both key frames are stored: a still picture
    // gives the same position on every frame.
    std::this_thread::sleep_for(1s);
    std::vector<std::string> positions = Received(mark, "posi");
    ASSERT_GE(positions.size(), 2u);
    checkersPosition = positions.back();
    // Saved to the current session file: no path needed.
    ASSERT_EQ(Send({"save"}), 0);
    EXPECT_TRUE(zanvel->WaitForErrorLines(Has("(2 examples, 2 key frames)"), 1, 20s));
    Quit(*zanvel);
  }
  const Session saved = Decoded(path);
  ASSERT_EQ(saved.examples.size(), 2u);
  ASSERT_EQ(saved.keyFrames.size(), 2u);
  EXPECT_EQ(saved.settings.buss, 7);
  EXPECT_EQ(saved.settings.lcsZMapping, 2);
  EXPECT_EQ(saved.settings.tempo, 96.5f) << "the tempo did not come back with the session";
  EXPECT_TRUE(saved.settings.followTransport);
  EXPECT_EQ(saved.settings.matched.code, 0x6d746368u);  // "mtch"

  // Third and fourth runs: each picture matches its own example again, and the checkers give
  // exactly the position they gave before the save.
  for (const auto& [video, index] : {std::pair{kBars, 0}, std::pair{kCheckers, 1}}) {
    const size_t mark = ListenerMark();
    auto zanvel = Start(video, {"--session", path});
    EXPECT_TRUE(zanvel->WaitForErrorLines(Has("loaded (2 examples, 2 key frames)"), 1, 20s));
    EXPECT_TRUE(WaitReceived(mark, "mtch index=" + std::to_string(index), 20s)) << video;
    std::vector<std::string> matched = Received(mark, "mtch");
    ASSERT_FALSE(matched.empty());
    EXPECT_EQ(matched.front(), "mtch index=" + std::to_string(index)) << "a frame matched another example";
    if (index == 1) {
      std::this_thread::sleep_for(1s);
      std::vector<std::string> positions = Received(mark, "posi");
      ASSERT_FALSE(positions.empty());
      EXPECT_EQ(positions.back(), checkersPosition);
    }
    Quit(*zanvel);
  }
  // "last" is the autosave of the last quit; it also answers the size question.
  {
    auto zanvel = Start(kBars, {"--session", "last"}, false);
    EXPECT_TRUE(zanvel->WaitForErrorLines(Has("loaded (2 examples, 2 key frames)"), 1, 20s));
    Quit(*zanvel);
  }
}

// A zip container holding only this manifest (deflated, as Zanvel writes it).
std::string Container(const std::string& manifest) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_source_keep(buffer);
  const zip_int64_t index =
      zip_file_add(archive, "manifest.json", zip_source_buffer(archive, manifest.data(), manifest.size(), 0), 0);
  zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
  zip_close(archive);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  std::string bytes(size_t(zip_source_tell(buffer)), '\0');
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

// A container whose manifest claims a layout version from the future.
std::string NewerSession() { return Container(R"({"format": "zanvel-session", "version": 7, "future": {}})"); }

TEST_F(SessionTest, RefusedFilesAndFailedSavesKeepEverything) {
  const std::string path = fFiles / "trained.zanvel";
  const std::string copy = fFiles / "again.zanvel";
  {
    auto zanvel = Start(kBars);
    ASSERT_EQ(Send({"addi"}), 0);
    ASSERT_EQ(Send({"addk"}), 0);
    ASSERT_EQ(Send({"smoo", "source:bool=true"}), 0);
    ASSERT_EQ(Send({"save", "path:string=" + path}), 0);
    ASSERT_TRUE(zanvel->WaitForErrorLines(Has("session saved to \"" + path + "\" (1 examples, 1 key frames)"), 1, 20s));
    const std::string good = Bytes(path);

    // Each bad file is refused with one line naming it and saying what is wrong.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"truncated.zanvel", good.substr(0, good.size() / 2)},
        {"damaged.zanvel", [&] {
           std::string bytes = good;
           for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; i++) bytes[i] = char(bytes[i] ^ 0x5a);
           return bytes;
         }()},
        {"foreign.zanvel", "P5\n2 2\n255\nabcd"},
        {"newer.zanvel", NewerSession()},
        {"empty.zanvel", ""},
    };
    for (const auto& [name, bytes] : bad) Write(fFiles / name, bytes);
    for (const auto& [name, bytes] : bad) {
      ASSERT_EQ(Send({"load", "path:string=" + fFiles / name}), 0);
      EXPECT_TRUE(zanvel->WaitForErrorLines(Has("session \"" + fFiles / name + "\" not loaded: "), 1, 20s)) << name;
    }
    ASSERT_EQ(Send({"load", "path:string=" + fFiles / "missing.zanvel"}), 0);
    EXPECT_TRUE(zanvel->WaitForErrorLines(Has("missing.zanvel\" not loaded: cannot open it"), 1, 20s));
    EXPECT_TRUE(zanvel->WaitForErrorLines(Has("newer.zanvel\" not loaded: made by a newer Zanvel"), 1, 1s));

    // Nothing of the running state changed: saved again, it is the same session.
    ASSERT_EQ(Send({"save", "path:string=" + copy}), 0);
    ASSERT_TRUE(zanvel->WaitForErrorLines(Has("session saved to \"" + copy + "\" (1 examples, 1 key frames)"), 1, 20s));
    EXPECT_EQ(Decoded(copy), Decoded(path));

    // A second key frame of the same still picture, with other values, is pointed out.
    ASSERT_EQ(Send({"addk"}), 0);
    EXPECT_TRUE(zanvel->WaitForErrorLines(Has("Key frame 2 looks almost like key frame 1"), 1, 20s));
    Quit(*zanvel);
  }

  // A save that cannot be written (here: the file-size limit of a full disk) says why and
  // leaves the old file as it was, with no stray temporary file beside it.
  const std::string before = Bytes(path);
  auto limited = Start(kCheckers, {"--session", path});
  ASSERT_TRUE(limited->WaitForErrorLines(Has("loaded (1 examples, 1 key frames)"), 1, 20s));
  // Set on the running program: its video buffers are made already.
  rlimit small = {512, RLIM_INFINITY};
  ASSERT_EQ(prlimit(limited->Pid(), RLIMIT_FSIZE, &small, nullptr), 0);
  ASSERT_EQ(Send({"addi"}), 0);
  ASSERT_EQ(Send({"save"}), 0);
  EXPECT_TRUE(limited->WaitForErrorLines(Has("session not saved to \"" + path + "\": cannot write it"), 1, 20s));
  if (geteuid() != 0) {
    // The same for a file the user made read-only.
    chmod(path.c_str(), 0444);
    ASSERT_EQ(Send({"save"}), 0);
    EXPECT_TRUE(limited->WaitForErrorLines(Has("session not saved to \"" + path + "\": cannot replace it"), 1, 20s));
    chmod(path.c_str(), 0644);
  }
  Quit(*limited);
  EXPECT_EQ(Bytes(path), before);
  for (const auto& entry : std::filesystem::directory_iterator(fFiles.Path()))
    EXPECT_EQ(entry.path().string().find(".zanvel."), std::string::npos) << entry.path();
}

// ---- Loading many key frames

// A session of `keyFrames` key frames of small grey pictures, with scattered histograms.
Session ManyKeyFrames(int keyFrames, int bins = 36) {
  Session session;
  session.analysisWidth = 160;
  session.analysisHeight = 120;
  session.numBins = bins;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> bin(0.0f, 1.0f);
  for (int i = 0; i < keyFrames; i++) {
    SessionKeyFrame k;
    k.picture = {SessionPicture::kGray, 4, 4, std::vector<uint8_t>(16, uint8_t(i))};
    k.histogram.resize(size_t(bins));
    for (float& b : k.histogram) b = bin(random);
    for (int v = 0; v < 3; v++) k.values[v] = float((i >> v) & 1);
    session.keyFrames.push_back(std::move(k));
  }
  return session;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The reply to "stat" as one line of fields, "" when none came.
std::string Status() {
  ChildProcess status({kSend, "--timeout", "10000", "--wait-reply", kSignature, "stat"});
  if (!status.WaitForExit(30s) || status.Lines().size() != 1) return "";
  return status.Lines()[0];
}

TEST_F(SessionTest, TheMostKeyFramesASessionHoldsLoadWhileCommandsAreAnswered) {
  const std::string most = fFiles / "most.zanvel";
  const std::string tooMany = fFiles / "too-many.zanvel";
  std::string why;
  ASSERT_TRUE(SaveSessionFile(most, ManyKeyFrames(kSessionMaxKeyFrames), &why)) << why;
  ASSERT_TRUE(SaveSessionFile(tooMany, ManyKeyFrames(kSessionMaxKeyFrames + 1), &why)) << why;

  auto zanvel = Start(kBars);
  // A command sent after the load runs after it, even while the load is still at work: the
  // session's switched-off position output does not undo it.
  ASSERT_EQ(Send({"load", "path:string=" + most}), 0);
  ASSERT_EQ(Send({"stas", "source:string=" + kReceiver}), 0);
  ASSERT_EQ(Send({"ptta", "source:bool=true"}), 0);
  const std::string status = Status();
  EXPECT_NE(status, "") << "no answer to stat while the session loaded";
  const std::string loaded = "loaded (0 examples, " + std::to_string(kSessionMaxKeyFrames) + " key frames)";
  EXPECT_TRUE(zanvel->WaitForErrorLines(Has(loaded), 1, 20s)) << testing::PrintToString(zanvel->ErrorLines());
  const std::string after = Status();
  EXPECT_NE(after.find("keyframes=" + std::to_string(kSessionMaxKeyFrames)), std::string::npos) << after;
  EXPECT_NE(after.find("ptta=true"), std::string::npos) << after;
  EXPECT_NE(after.find("loading=\"\""), std::string::npos) << after;

  // One more is refused for what it is, and the running session stays.
  ASSERT_EQ(Send({"load", "path:string=" + tooMany}), 0);
  EXPECT_TRUE(zanvel->WaitForErrorLines(
      Has("too-many.zanvel\" not loaded: more than " + std::to_string(kSessionMaxKeyFrames) + " key frames"), 1, 20s));
  // So is one more made by hand: a session that holds it could not be loaded again.
  ASSERT_EQ(Send({"addk"}), 0);
  EXPECT_TRUE(zanvel->WaitForErrorLines(Has("command 'addk' ignored"), 1, 20s));
  EXPECT_NE(Status().find("keyframes=" + std::to_string(kSessionMaxKeyFrames)), std::string::npos);
  Quit(*zanvel);
}

// ---- Manifests that unpack to huge trees

size_t PeakKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

std::string Repeated(const std::string& piece, size_t bytes) {
  std::string text;
  text.reserve(bytes + piece.size());
  while (text.size() < bytes) text += piece;
  return text;
}

TEST_F(SessionTest, AManifestThatUnpacksToAHugeTreeIsRefusedWithoutTheMemory) {
  // 63 MB of empty objects, a few dozen kilobytes once deflated: as a whole manifest, and as
  // the list of examples of one that looks right.
  const std::string objects = Repeated("{},", size_t(63) << 20);
  const std::string head = R"({"format": "zanvel-session", "version": 1, "examples": [)";
  Write(fFiles / "objects.zanvel", Container("[" + objects + "{}]"));
  Write(fFiles / "examples.zanvel", Container(head + objects + "{}]}"));
  ASSERT_LT(std::filesystem::file_size(fFiles / "objects.zanvel"), size_t(1) << 20);

  auto zanvel = Start(kBars);
  const size_t before = PeakKilobytes(zanvel->Pid());
  ASSERT_GT(before, 0u);
  for (const std::string name : {"objects.zanvel", "examples.zanvel"}) {
    ASSERT_EQ(Send({"load", "path:string=" + fFiles / name}), 0);
    EXPECT_TRUE(zanvel->WaitForErrorLines(Has(name + "\" not loaded: its manifest "), 1, 60s))
        << name << ": " << testing::PrintToString(zanvel->ErrorLines());
  }
  // The unpacked text itself, and little more: the refused trees were never built.
  EXPECT_LT(PeakKilobytes(zanvel->Pid()) - before, size_t(192) << 10);
  EXPECT_NE(Status(), "");
  Quit(*zanvel);
}

// The reader's limits come from what a valid session holds: the largest one Zanvel can write
// reads back whole, and what lies beyond any limit is refused with the limit it passed.
TEST(SessionFileLimits, TheLargestSessionReadsBackAndEveryStructureBeyondIsRefused) {
  Session largest = ManyKeyFrames(kSessionMaxKeyFrames, kSessionMaxBins);
  // Bins written at their longest ("1.17549435e-38"): a manifest of about 70 MB.
  for (SessionKeyFrame& k : largest.keyFrames)
    for (size_t b = 0; b < k.histogram.size(); b++) k.histogram[b] = b == 0 ? 1.0f : 1.17549435e-38f;
  const SessionKeyFrame& model = largest.keyFrames.front();
  for (int i = kSessionMaxKeyFrames; i < kSessionMaxItems; i++)
    largest.examples.push_back({model.picture, model.histogram});
  std::vector<unsigned char> bytes;
  std::string why;
  ASSERT_TRUE(EncodeSession(largest, &bytes, &why)) << why;
  Session read;
  ASSERT_TRUE(DecodeSession(bytes.data(), bytes.size(), &read, &why)) << why;
  EXPECT_TRUE(read == largest);

  const std::string head = R"({"format": "zanvel-session", "version": 1, )";
  const std::vector<std::pair<std::string, std::string>> beyond = {
      {head + R"("deep": )" + Repeated("[", 100000) + Repeated("]", 100000) + "}", "nests deeper than"},
      {head + R"("numbers": [)" + Repeated("0,", 20000) + "0]}", "has a list longer than"},
      {head + R"("lists": [)" + Repeated("[[[[[[0]]]]]],", 14 * 9000) + "0]}", "holds more than"},
      {head + R"("text": ")" + std::string(2000, 'a') + "\"}", "holds a text longer than"},
      {head + R"(")" + std::string(200, 'a') + R"(": 0})", "has a member name longer than"},
      {"{" + Repeated(R"("a": {"b": 0, "c": 1, "d": 2}, )", size_t(1) << 20) + R"("z": 0})", "has more than"},
      {head + R"("many": [)" + Repeated("[" + Repeated("0,", 19998) + "0],", size_t(8) << 20) + "0]}",
       "holds more than"},
  };
  for (const auto& [manifest, reason] : beyond) {
    const std::string file = Container(manifest);
    EXPECT_FALSE(DecodeSession(reinterpret_cast<const unsigned char*>(file.data()), file.size(), &read, &why));
    EXPECT_EQ(why.rfind("its manifest " + reason, 0), 0u) << why;
  }
}

// ---- Files that are not regular files

TEST_F(SessionTest, AFifoOrADeviceIsRefusedAtOnce) {
  const std::string fifo = fFiles / "fifo.zanvel";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto zanvel = Start(kBars, {"--session", fifo});
  EXPECT_TRUE(zanvel->WaitForErrorLines(Has("fifo.zanvel\" not loaded: not a regular file"), 1, 20s));
  for (const std::string& path : {fifo, std::string("/dev/zero"), fFiles.Path()}) {
    ASSERT_EQ(Send({"load", "path:string=" + path}), 0);
    EXPECT_TRUE(zanvel->WaitForErrorLines(Has(path + "\" not loaded: not a regular file"), path == fifo ? 2 : 1, 20s))
        << path;
  }
  EXPECT_NE(Status(), "");
  Quit(*zanvel);
}

// ---- An autosave that cannot be loaded

TEST_F(SessionTest, AnAutosaveThatCannotBeLoadedIsKeptAsideBeforeTheNextAutosave) {
  const std::string autosave = fState / "zanvel/last.zanvel";
  ASSERT_TRUE(std::filesystem::create_directories(fState / "zanvel"));
  // A damaged one, then one from a newer Zanvel: each is kept under the next free name.
  const std::vector<std::pair<std::string, std::string>> unloadable = {
      {"damaged", std::string("PK\x03\x04 nothing of a session")}, {"newer", NewerSession()}};
  for (size_t run = 0; run < unloadable.size(); run++) {
    const std::string& bytes = unloadable[run].second;
    Write(autosave, bytes);
    const std::string aside = autosave + ".bad" + (run == 0 ? "" : "." + std::to_string(run));
    auto zanvel = Start(kBars, {"--session", "last"});
    EXPECT_TRUE(zanvel->WaitForErrorLines(Has("last.zanvel\" not loaded: "), 1, 20s));
    EXPECT_TRUE(zanvel->WaitForErrorLines(Has("could not be loaded is kept as \"" + aside + "\""), 1, 20s));
    // Something to autosave, and the quit that autosaves it.
    ASSERT_EQ(Send({"addk"}), 0);
    EXPECT_TRUE(WaitFor([&] { return Status().find("keyframes=1") != std::string::npos; }));
    Quit(*zanvel);
    EXPECT_EQ(Bytes(aside), bytes) << unloadable[run].first;
    EXPECT_EQ(Decoded(autosave).keyFrames.size(), 1u);
  }
  EXPECT_EQ(Bytes(autosave + ".bad"), unloadable[0].second);
}

// ---- Key-frame values

TEST(SessionFileValues, KeyFrameValuesOutsideWhatAPositionCanBeAreRefused) {
  TempFolder folder;
  std::string why;
  Session session = ManyKeyFrames(2);
  session.keyFrames[1].values[0] = 0.5f;
  ASSERT_TRUE(SaveSessionFile(folder / "fine.zanvel", session, &why)) << why;
  Session read;
  EXPECT_TRUE(LoadSessionFile(folder / "fine.zanvel", &read, &why)) << why;
  for (const float wild : {1e38f, -1e38f, 1.5f, -0.25f}) {
    session.keyFrames[1].values[2] = wild;
    ASSERT_TRUE(SaveSessionFile(folder / "wild.zanvel", session, &why)) << why;
    EXPECT_FALSE(LoadSessionFile(folder / "wild.zanvel", &read, &why)) << wild;
    EXPECT_EQ(why, "key frame 2: \"values\" must lie between 0 and 1") << wild;
  }
}

}  // namespace
