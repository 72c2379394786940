// The command table, driven without a display: every code reaches its operation with the
// value the message carries, malformed commands change nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <unistd.h>

#include <filesystem>

#include "HeadlessWindows.h"
#include "peers/TempFolder.h"
#include "session/SessionFile.h"
#include "platform/app/AppDefs.h"
#include "app/Sizes.h"
#include "app/Zanvel.h"
#include "platform/interface/RecordingAlertService.h"
#include "interpreter/ImageInterpreter.h"

using ::testing::_;
using ::testing::StrEq;
using ::testing::StrictMock;

namespace {

// Each call yields a new signature, combining the process id with a per-process counter, so every
// fixture's application registers under a distinct name even when test processes run side by side.
std::string UniqueSignature() {
  static int counter = 0;
  return "application/x-vnd.zanvel-test-commands-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

class MockInterpreter : public ImageInterpreter {
 public:
  // The three views come from the headless control window opened in SetUp, and the base
  // interpreter is built for B_RGB32 frames; every operation a command can reach is mocked, so the
  // tests observe only which setter runs and with what value.
  MockInterpreter(BView* histo, BView* keyframe, BView* matched)
      : ImageInterpreter(histo, keyframe, matched, B_RGB32) {}
  MOCK_METHOD(void, ClearMatcher, (), (override));
  MOCK_METHOD(void, ClearKeyframes, (), (override));
  MOCK_METHOD(void, SaveNextImageToMatcher, (), (override));
  MOCK_METHOD(void, SaveNextImageAsKeyframe, (), (override));
  MOCK_METHOD(void, SetSmoothing, (bool), (override));
  MOCK_METHOD(void, SetSendNotesToSynth, (bool), (override));
  MOCK_METHOD(void, SetSendNotesToMidiPort, (bool), (override));
  MOCK_METHOD(void, SetSendToKDX, (bool), (override));
  MOCK_METHOD(void, SetKDXBussId, (int), (override));
  MOCK_METHOD(void, SetDestinationAppSignature, (const char*), (override));
  MOCK_METHOD(void, SetBMessageCommand, (uint32), (override));
  MOCK_METHOD(void, SetMatchedAppSignature, (const char*), (override));
  MOCK_METHOD(void, SetMatchedBMessageCommand, (uint32), (override));
  MOCK_METHOD(void, SetSendBMessages, (bool), (override));
  MOCK_METHOD(void, SetSendMatchedAsBMessages, (bool), (override));
  MOCK_METHOD(void, SetSendMatchedAsNotesToSynth, (bool), (override));
  MOCK_METHOD(void, SetSendMatchedAsNotesToMidiPort, (bool), (override));
  MOCK_METHOD(void, SetSendMatchedAsModwheelToMidiPort, (bool), (override));
  MOCK_METHOD(void, SetMidiPort, (const char*), (override));
  MOCK_METHOD(void, SetSmoothInputImages, (bool), (override));
  MOCK_METHOD(void, SetBlendInputImages, (bool), (override));
  MOCK_METHOD(void, SetLCSSerialPort, (const char*), (override));
  MOCK_METHOD(void, SetLCSSendPosition, (bool), (override));
  MOCK_METHOD(void, SetLCSZMapping, (long), (override));
  MOCK_METHOD(void, SetTempo, (float), (override));
  MOCK_METHOD(void, SetFollowTransport, (bool), (override));
};

class CommandTest : public ::testing::Test {
 protected:
  // sizeChoice and the signature are the only settings changed from their defaults.
  void SetUp() override {
    ZanvelSettings settings;
    settings.signature = UniqueSignature();
    settings.sizeChoice = 2;
    // The application keeps a pointer to fWindows, which is declared before fApp and so outlives
    // it.
    fApp = std::make_unique<Zanvel>(&fWindows, settings);
    ControlViews views = fWindows.OpenControlWindow(BRect(0, 0, 10, 10), fApp->Sizes());
    // The raw pointer stays with the fixture only for setting expectations; ownership passes to
    // the application on the next line, so the pointer is valid until fApp is reset.
    fInterpreter = new StrictMock<MockInterpreter>(views.histo, views.keyframe, views.matched);
    fApp->AdoptInterpreter(std::unique_ptr<ImageInterpreter>(fInterpreter));
  }
  // The application deletes the interpreter it adopted.
  void TearDown() override { fApp.reset(); }

  // MessageReceived is called directly, so each command is handled synchronously on the test
  // thread without going through the application's queue.
  void Send(BMessage message) { fApp->MessageReceived(&message); }
  static BMessage WithState(uint32 what, bool on) {
    BMessage message(what);
    // A check-box state travels as an int32 under "source", 1 for on and 0 for off;
    // ANonZeroStateCountsAsOn shows that any other non-zero value also reads as on.
    message.AddInt32("source", on ? 1 : 0);
    return message;
  }
  static BMessage WithText(uint32 what, const char* text) {
    BMessage message(what);
    // Text fields use the same "source" name as check-box states, so a text value sent to a
    // check-box code is a wrong-typed state, not a missing one.
    message.AddString("source", text);
    return message;
  }

  // fAlerts is declared before fScope, so the recording service is built before the scope that is
  // handed its address and is destroyed after that scope.
  RecordingAlertService fAlerts;
  ScopedAlertService fScope{&fAlerts};
  HeadlessWindows fWindows;
  std::unique_ptr<Zanvel> fApp;
  StrictMock<MockInterpreter>* fInterpreter = nullptr;
};

// Each check-box code, switched on with an int32 state and off with a bool one.
#define EXPECT_SWITCH(code, Setter)                        \
  do {                                                     \
    SCOPED_TRACE(code);                                    \
    ::testing::InSequence order;                           \
    EXPECT_CALL(*fInterpreter, Setter(true));              \
    EXPECT_CALL(*fInterpreter, Setter(false));             \
    Send(WithState(FourCC(code), true));                   \
    BMessage off(FourCC(code));                            \
    off.AddBool("source", false);                          \
    Send(off);                                             \
    ::testing::Mock::VerifyAndClearExpectations(fInterpreter); \
  } while (0)

// Each line runs the macro above, which expects the setter once with true and then once with
// false, then verifies and clears, so a missed or extra call is reported under that code's trace.
TEST_F(CommandTest, CheckBoxesSwitchTheirOutputWithTheControlsState) {
  EXPECT_SWITCH("blii", SetBlendInputImages);
  EXPECT_SWITCH("lcss", SetLCSSendPosition);
  EXPECT_SWITCH("mm2m", SetSendMatchedAsModwheelToMidiPort);
  EXPECT_SWITCH("mn2m", SetSendMatchedAsNotesToMidiPort);
  EXPECT_SWITCH("mn2s", SetSendMatchedAsNotesToSynth);
  EXPECT_SWITCH("mtta", SetSendMatchedAsBMessages);
  EXPECT_SWITCH("ntom", SetSendNotesToMidiPort);
  EXPECT_SWITCH("ntos", SetSendNotesToSynth);
  EXPECT_SWITCH("pkdx", SetSendToKDX);
  EXPECT_SWITCH("ptta", SetSendBMessages);
  EXPECT_SWITCH("smii", SetSmoothInputImages);
  EXPECT_SWITCH("smoo", SetSmoothing);
}

// Another program's switches show in the controls: each setting command hands the windows the
// settings as they now are; buttons and queries do not.
TEST_F(CommandTest, SettingCommandsShowTheirNewStateInTheControls) {
  // The mock forwards to the base implementation so the interpreter's stored settings really
  // change; without that the windows would be shown stale values.
  EXPECT_CALL(*fInterpreter, SetSmoothing(true)).WillOnce([this](bool on) {
    fInterpreter->ImageInterpreter::SetSmoothing(on);
  });
  Send(WithState(FourCC("smoo"), true));
  ASSERT_EQ(fWindows.ShownSettings().size(), 1u);
  EXPECT_TRUE(fWindows.ShownSettings().back().smoothOutput);

  // The "bkdx" entry index is zero-based and the buss id one-based: index 5 is sent below and buss
  // 6 is expected both at the setter and in the shown settings.
  EXPECT_CALL(*fInterpreter, SetKDXBussId(6)).WillOnce([this](int32 id) {
    fInterpreter->ImageInterpreter::SetKDXBussId(id);
  });
  BMessage buss(FourCC("bkdx"));
  buss.AddInt32("index", 5);
  Send(buss);
  ASSERT_EQ(fWindows.ShownSettings().size(), 2u);
  EXPECT_EQ(fWindows.ShownSettings().back().buss, 6);

  EXPECT_CALL(*fInterpreter, SaveNextImageToMatcher());
  Send(BMessage(FourCC("addi")));
  // The count stays at 2, so the "addi" button hands the windows no new settings.
  EXPECT_EQ(fWindows.ShownSettings().size(), 2u) << "a button has nothing to show";
}

TEST_F(CommandTest, ANonZeroStateCountsAsOn) {
  EXPECT_CALL(*fInterpreter, SetSmoothing(true));
  BMessage message(FourCC("smoo"));
  message.AddInt32("source", -7);
  Send(message);
}

// The strict mock has no expectations here, so a missing "source", a string, a float, or the state
// under another field name must each leave the interpreter untouched.
TEST_F(CommandTest, ACheckBoxCommandWithoutAUsableStateChangesNothing) {
  // The strict mock fails on any call.
  Send(BMessage(FourCC("ptta")));
  Send(WithText(FourCC("mn2m"), "on"));
  BMessage asFloat(FourCC("smoo"));
  asFloat.AddFloat("source", 1.0f);
  Send(asFloat);
  BMessage otherName(FourCC("lcss"));
  otherName.AddBool("on", true);
  Send(otherName);
}

// InSequence fixes the order of the calls, and ClearKeyframes is expected twice because both
// "clkf" and "cl2k" reach it.
TEST_F(CommandTest, ButtonsRequestTheirOperation) {
  ::testing::InSequence order;
  EXPECT_CALL(*fInterpreter, SaveNextImageToMatcher());
  EXPECT_CALL(*fInterpreter, SaveNextImageAsKeyframe());
  EXPECT_CALL(*fInterpreter, ClearMatcher());
  EXPECT_CALL(*fInterpreter, ClearKeyframes()).Times(2);
  Send(BMessage(FourCC("addi")));
  Send(BMessage(FourCC("addk")));
  Send(BMessage(FourCC("clma")));
  Send(BMessage(FourCC("clkf")));
  Send(BMessage(FourCC("cl2k")));
}

TEST_F(CommandTest, BussEntriesGiveBussIdsOneToSixteen) {
  ::testing::InSequence order;
  EXPECT_CALL(*fInterpreter, SetKDXBussId(1));
  EXPECT_CALL(*fInterpreter, SetKDXBussId(16));
  // Indices 0 and 15 are the two ends of the sixteen entries and give ids 1 and 16.
  for (int32 index : {0, 15}) {
    BMessage message(FourCC("bkdx"));
    message.AddInt32("index", index);
    Send(message);
  }
  // Missing, wrong-typed or outside the sixteen entries: nothing.
  Send(BMessage(FourCC("bkdx")));
  BMessage text(FourCC("bkdx"));
  text.AddString("index", "3");
  Send(text);
  // Only -1, 16 and 200 are tried outside the range, one just below, one just above, and one far
  // above.
  for (int32 index : {-1, 16, 200}) {
    BMessage message(FourCC("bkdx"));
    message.AddInt32("index", index);
    Send(message);
  }
}

// The accepted tempos are the inclusive ends 20 and 300 plus a fractional value, so the bounds are
// closed and the value is not rounded.
TEST_F(CommandTest, TempoTakesTwentyToThreeHundredBeatsAndRefusesTheRest) {
  ::testing::InSequence order;
  EXPECT_CALL(*fInterpreter, SetTempo(20.0f));
  EXPECT_CALL(*fInterpreter, SetTempo(300.0f));
  EXPECT_CALL(*fInterpreter, SetTempo(96.5f));
  EXPECT_CALL(*fInterpreter, SetFollowTransport(true));
  for (float tempo : {20.0f, 300.0f, 96.5f}) {
    BMessage message(FourCC("tmpo"));
    message.AddFloat("tempo", tempo);
    Send(message);
  }
  // The strict mock fails on any other call: out of range, not a number, not a float, none.
  for (float tempo : {0.0f, -1.0f, 301.0f, 19.99f, std::nanf(""), HUGE_VALF}) {
    BMessage message(FourCC("tmpo"));
    message.AddFloat("tempo", tempo);
    Send(message);
  }
  BMessage text(FourCC("tmpo"));
  text.AddString("tempo", "120");
  Send(text);
  // A whole number is refused just as a string is, so the tempo must arrive as a float.
  BMessage whole(FourCC("tmpo"));
  whole.AddInt32("tempo", 120);
  Send(whole);
  Send(BMessage(FourCC("tmpo")));
  // The shown count is taken after every refused tempo, so only the "jtrn" command below can raise
  // it by one.
  const size_t shown = fWindows.ShownSettings().size();
  BMessage follow(FourCC("jtrn"));
  follow.AddInt32("source", 1);
  Send(follow);
  EXPECT_EQ(fWindows.ShownSettings().size(), shown + 1) << "the check box shows a switch set from outside";
}

// Index 2 is passed on, a message without an index gives 0, and index 3 produces no call at all,
// so only a missing index falls back.
TEST_F(CommandTest, ZMappingTakesTheIndexOrFallsBackToPan) {
  ::testing::InSequence order;
  EXPECT_CALL(*fInterpreter, SetLCSZMapping(2));
  EXPECT_CALL(*fInterpreter, SetLCSZMapping(0));
  BMessage level(FourCC("lcsz"));
  level.AddInt32("index", 2);
  Send(level);
  Send(BMessage(FourCC("lcsz")));
  BMessage beyond(FourCC("lcsz"));
  beyond.AddInt32("index", 3);
  Send(beyond);
}

TEST_F(CommandTest, PortMenusNameTheDevice) {
  ::testing::InSequence order;
  // StrEq compares contents because the handler receives the text through a pointer; the names
  // arrive unchanged.
  EXPECT_CALL(*fInterpreter, SetMidiPort(StrEq("Midi Through:0")));
  EXPECT_CALL(*fInterpreter, SetLCSSerialPort(StrEq("ttyUSB0")));
  BMessage midi(FourCC("port"));
  midi.AddString("port", "Midi Through:0");
  Send(midi);
  BMessage serial(FourCC("lcsp"));
  serial.AddString("port", "ttyUSB0");
  Send(serial);
  // Without the port nothing is opened.
  Send(BMessage(FourCC("port")));
  Send(BMessage(FourCC("lcsp")));
  // A port given as an int32 counts as missing, so neither menu acts on it.
  BMessage number(FourCC("port"));
  number.AddInt32("port", 1);
  Send(number);
}

// Up to four characters fill the 32-bit code from the top byte down: "abcd" gives 0x61626364, "ab"
// leaves the two low bytes zero, and "M2mmextra" keeps only its first four characters.
TEST_F(CommandTest, CodesAreTypedAsTextAndPackedMostSignificantFirst) {
  ::testing::InSequence order;
  EXPECT_CALL(*fInterpreter, SetBMessageCommand(0x61626364u));
  EXPECT_CALL(*fInterpreter, SetBMessageCommand(0x61620000u));
  // A byte above 7F fills only its own byte, without spilling into the others.
  EXPECT_CALL(*fInterpreter, SetMatchedBMessageCommand(0x61E96300u));
  EXPECT_CALL(*fInterpreter, SetMatchedBMessageCommand(0x4D326D6Du));
  Send(WithText(FourCC("stac"), "abcd"));
  Send(WithText(FourCC("stac"), "ab"));
  // The string is split into two literals so the hex escape stops after its two digits and "c"
  // stays a separate character.
  Send(WithText(FourCC("smac"), "a\xE9" "c"));
  Send(WithText(FourCC("smac"), "M2mmextra"));
  Send(BMessage(FourCC("stac")));
}

// Neither field is checked against any format: a MIME-style name and an OSC URL are both passed as
// typed, while a missing or int32 value gives no call.
TEST_F(CommandTest, SignaturesAreTakenAsTyped) {
  ::testing::InSequence order;
  EXPECT_CALL(*fInterpreter, SetDestinationAppSignature(StrEq("application/x-vnd.test-receiver")));
  EXPECT_CALL(*fInterpreter, SetMatchedAppSignature(StrEq("osc.udp://localhost:9000/zanvel")));
  Send(WithText(FourCC("stas"), "application/x-vnd.test-receiver"));
  Send(WithText(FourCC("smas"), "osc.udp://localhost:9000/zanvel"));
  Send(BMessage(FourCC("smas")));
  BMessage number(FourCC("stas"));
  number.AddInt32("source", 5);
  Send(number);
}

TEST_F(CommandTest, SetTargetAppButtonsOpenANewWindowForTheirOutputEachTime) {
  Send(BMessage(FourCC("stap")));
  Send(BMessage(FourCC("smap")));
  Send(BMessage(FourCC("smap")));
  // The first log entry is the control window from SetUp; the rest are the windows these three
  // buttons opened, with a new one for each press, even of the same button.
  std::vector<HeadlessWindows::Opened> opened(fWindows.Log().begin() + 1, fWindows.Log().end());
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].what, "target positions");
  EXPECT_EQ(opened[1].what, "target matched");
  EXPECT_EQ(opened[2].what, "target matched");
  EXPECT_EQ(opened[0].frame, BRect(100, 100, 400, 200));
}

TEST_F(CommandTest, AboutShowsItsAlertAndWaits) {
  fAlerts.Clear();
  Send(BMessage(FourCC("abut")));
  ASSERT_EQ(fAlerts.CountAlerts(), 1u);
  AlertRequest about = fAlerts.Alerts()[0];
  EXPECT_EQ(about.title, "About Zanvel");
  // Two newlines mean the about text spans exactly three lines.
  EXPECT_EQ(std::count(about.text.begin(), about.text.end(), '\n'), 2);
  EXPECT_NE(about.text.find("Zanvel project"), std::string::npos);
  EXPECT_EQ(about.buttons, std::vector<std::string>{"wow"});
}

TEST_F(CommandTest, VideoCommandsWithoutAGraphDoNothing) {
  // The graph was never built: starting, stopping and preferences must not touch it.
  Send(BMessage(FourCC("strt")));
  Send(BMessage(FourCC("stop")));
  Send(BMessage(FourCC("vdeo")));
  // With no video graph, none of these commands opens a window, so only the control window from
  // SetUp is listed.
  EXPECT_EQ(fWindows.Names(), std::vector<std::string>{"control"});
}

TEST_F(CommandTest, UnknownCodesChangeNothing) {
  fAlerts.Clear();
  // Every message carries all the fields the real handlers read, so any refusal comes from the
  // code itself; "SMOO" shows that codes are matched case-sensitively, and 0 covers an empty code.
  for (uint32 code : {FourCC("M23d"), FourCC("xxxx"), uint32(0), FourCC("SMOO")}) {
    BMessage message(code);
    message.AddInt32("source", 1);
    message.AddInt32("index", 1);
    message.AddString("port", "ttyS0");
    Send(message);
  }
  EXPECT_EQ(fAlerts.CountAlerts(), 0u);
  EXPECT_EQ(fWindows.Names(), std::vector<std::string>{"control"});
}

TEST_F(CommandTest, AQuitFromTheWindowAsksAboutUnsavedChangesAndEveryQuitAutosaves) {
  TempFolder state;
  // The state folder is redirected into a temporary folder so the autosave lands under
  // state/zanvel/last.zanvel rather than the user's own state folder.
  setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
  fApp->Session().Start(*fInterpreter);
  // A changed smoothing value gives the session unsaved changes, which makes the quit prompt
  // appear and gives the autosave something to check.
  fApp->fTuning.fSmoothingAlpha.store(0.25f);
  BMessage quit(B_QUIT_REQUESTED);
  // The "ask" field marks the quit as coming from the window, which is the case that prompts the
  // user.
  quit.AddBool("ask", true);

  // Cancel: nothing is saved and the program goes on.
  fAlerts.Clear();
  // The queued answer picks a button by its position, so 0 is Cancel in the Cancel, Discard, Save
  // order checked below.
  fAlerts.QueueAnswer(0);
  ASSERT_EQ(fApp->PostMessage(&quit), B_OK);
  fApp->DispatchMessages();
  ASSERT_EQ(fAlerts.CountAlerts(), 1u);
  EXPECT_EQ(fAlerts.Alerts()[0].buttons, (std::vector<std::string>{"Cancel", "Discard", "Save"}));
  EXPECT_NE(fAlerts.Alerts()[0].text.find("\"Untitled\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(state / "zanvel/last.zanvel"));
  // Besides showing the application is still running, this post queues the second quit that the
  // Discard step dispatches.
  EXPECT_EQ(fApp->PostMessage(&quit), B_OK) << "the program quit although the user cancelled";

  // Discard: the program quits, and the autosave still keeps what changed.
  fAlerts.QueueAnswer(1);
  // The queued answer 1 is Discard, and the loaded file still holds the 0.25 smoothing, so the
  // autosave runs even though the user discarded.
  fApp->DispatchMessages();
  Session saved;
  std::string why;
  ASSERT_TRUE(LoadSessionFile(state / "zanvel/last.zanvel", &saved, &why)) << why;
  EXPECT_FLOAT_EQ(saved.settings.smoothingAmount, 0.25f);
  // Once the application has quit it refuses new messages with B_NOT_ALLOWED.
  EXPECT_EQ(fApp->PostMessage(&quit), B_NOT_ALLOWED);
  unsetenv("XDG_STATE_HOME");
}

}  // namespace
