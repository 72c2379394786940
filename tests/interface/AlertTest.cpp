/*
 * Tests BAlert::Go against whichever AlertService is current. ScopedAlertService installs a
 * service for a scope and restores the one before it. RecordingAlertService keeps each
 * AlertRequest (title, text, buttons, type) and answers from a script. ScopedNoWaitAlerts turns a
 * wait into a notification for its own thread. StopWaiting ends an alert blocked in Show and
 * answers later ones without showing them. Installing null makes a console back end current, which
 * writes to standard error.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/interface/BAlert.h"
#include "platform/interface/AlertService.h"
#include "platform/interface/RecordingAlertService.h"

// Queued answers are used in order, one per alert. The first gets 2. The second gets 1 but has
// only one button, so it falls back to 0. The third finds the queue empty and gets the default 0.
TEST(Alert, GoAsksTheInstalledServiceAndReturnsTheScriptedButton) {
  RecordingAlertService service;
  ScopedAlertService installed(&service);
  service.QueueAnswer(2);
  service.QueueAnswer(1);
  EXPECT_EQ((new BAlert("Select", "pick one", "a", "b", "c"))->Go(), 2);
  EXPECT_EQ((new BAlert("", "can't open x", "ug", nullptr, nullptr, B_WIDTH_AS_USUAL,
                        B_INFO_ALERT))->Go(),
            0)
      << "a scripted answer beyond the buttons falls back to the last button";
  EXPECT_EQ((new BAlert("t", "x", "one", "two", nullptr, B_WIDTH_AS_USUAL, B_STOP_ALERT))->Go(), 0)
      << "the default answer once the script is used up";

  const auto alerts = service.Alerts();
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_EQ(alerts[0].title, "Select");
  EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(alerts[1].title, "");
  EXPECT_EQ(alerts[1].text, "can't open x");
  EXPECT_EQ(alerts[1].buttons, std::vector<std::string>{"ug"});
  EXPECT_EQ(alerts[1].type, B_INFO_ALERT);
  EXPECT_EQ(alerts[2].type, B_STOP_ALERT);
}

// Inside an active scope Go calls Notify rather than Show and returns the last button, 2 of "a",
// "b", "c". A scope built with false adds nothing, and leaving a nested scope keeps the outer one
// active.
TEST(Alert, InsideANoWaitScopeGoOnlyNotifiesAndAnswersTheDefaultButton) {
  // A service whose Show would wait for ever, as a person who never clicks.
  struct NeverAnswers : AlertService {
    int32 Show(const AlertRequest&) override {
      ADD_FAILURE() << "an alert waited inside a no-wait scope";
      return 0;
    }
    void Notify(const AlertRequest& request) override { notified.push_back(request); }
    std::vector<AlertRequest> notified;
  } service;
  ScopedAlertService installed(&service);
  {
    ScopedNoWaitAlerts outer;
    ScopedNoWaitAlerts inactive(false);
    EXPECT_EQ((new BAlert("t", "first line\nsecond", "a", "b", "c"))->Go(), 2);
    {
      ScopedNoWaitAlerts nested;
    }
    EXPECT_TRUE(ScopedNoWaitAlerts::Active()) << "scopes nest";
    std::thread other([] { EXPECT_FALSE(ScopedNoWaitAlerts::Active()) << "the scope is the thread's own"; });
    other.join();
  }
  EXPECT_FALSE(ScopedNoWaitAlerts::Active());
  ASSERT_EQ(service.notified.size(), 1u);
  // One line for standard error, whatever the text holds.
  EXPECT_EQ(AlertLine(service.notified[0]), "alert \"t\": first line / second [a | b | c*]");
}

// Labels after the first null are dropped, so "three" is lost; with one button left, the scripted
// 5 falls back to index 0.
TEST(Alert, ButtonListEndsAtTheFirstMissingLabel) {
  RecordingAlertService service(5);
  ScopedAlertService installed(&service);
  EXPECT_EQ((new BAlert("t", "x", "one", nullptr, "three"))->Go(), 0);
  EXPECT_EQ(service.Alerts()[0].buttons.size(), 1u);
}

// After Install(nullptr) the console back end answers the last button (1 of "no", "yes") and
// echoes the text to standard error. Reinstalling outer leaves it current when scope a ends.
TEST(Alert, ScopedServiceRestoresThePreviousOne) {
  RecordingAlertService outer, inner;
  ScopedAlertService a(&outer);
  {
    ScopedAlertService b(&inner);
    EXPECT_EQ(AlertService::Current(), &inner);
  }
  EXPECT_EQ(AlertService::Current(), &outer);
  AlertService::Install(nullptr);
  EXPECT_NE(AlertService::Current(), nullptr) << "the console back end stands in";
  testing::internal::CaptureStderr();
  EXPECT_EQ((new BAlert("t", "console", "no", "yes"))->Go(), 1) << "console answers the default";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("console"), std::string::npos);
  AlertService::Install(&outer);
}

// The alert is recorded from the other thread, and WaitForAlerts returns true once the count is
// reached. With only one alert, waiting for two gives false when the short timeout runs out.
TEST(Alert, AlertsFromAnotherThreadAreRecordedAndAwaitable) {
  RecordingAlertService service(1);
  ScopedAlertService installed(&service);
  int32 answer = -1;
  std::thread shower([&] { answer = (new BAlert("", "from afar", "x", "y"))->Go(); });
  EXPECT_TRUE(service.WaitForAlerts(1, 5000000));
  shower.join();
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(service.CountAlerts(), 1u);
  EXPECT_FALSE(service.WaitForAlerts(2, 1000));
}

// Show here returns only after CancelWaiting sets the flag, so the join below shows that
// StopWaiting reached it. CountWaiting and WaitingText describe the alert blocked in Show and are
// cleared once it returns.
TEST(Alert, StopWaitingAnswersTheWaitingAlertAndEveryLaterOneAsCancelled) {
  // A person who never clicks: Show returns only when the waits are ended.
  struct NobodyThere : AlertService {
    int32 Show(const AlertRequest&) override {
      std::unique_lock<std::mutex> hold(lock);
      shown++;
      // Wakes the test thread waiting for shown == 1 before this thread blocks on the cancel flag.
      changed.notify_all();
      changed.wait(hold, [&] { return cancelled; });
      return 0;
    }
    // Reaching Post would mean an alert was shown after StopWaiting.
    void Post(const AlertRequest&) override { ADD_FAILURE() << "an alert was shown after the quit began"; }
    void CancelWaiting() override {
      std::lock_guard<std::mutex> hold(lock);
      cancelled = true;
      changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    int shown = 0;
    bool cancelled = false;
  } service;
  ScopedAlertService installed(&service);
  int32 answer = -1;
  std::thread waiting([&] { answer = (new BAlert("", "can't open x", "ug"))->Go(); });
  {
    std::unique_lock<std::mutex> hold(service.lock);
    ASSERT_TRUE(service.changed.wait_for(hold, std::chrono::seconds(10), [&] { return service.shown == 1; }));
  }
  EXPECT_EQ(service.CountWaiting(), 1);
  EXPECT_EQ(service.WaitingText(), "can't open x");

  service.StopWaiting();
  waiting.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(service.CountWaiting(), 0);
  EXPECT_EQ(service.WaitingText(), "");
  // From now on nothing is shown: a choice answers with its first button (the one that
  // cancels, where there is one), and a posted alert only leaves its line.
  EXPECT_EQ((new BAlert("Unsaved Changes", "Save?", "Cancel", "Discard", "Save"))->Go(), 0);
  // The non-waiting form returns B_OK and, after StopWaiting, reaches neither Show nor Post.
  EXPECT_EQ((new BAlert("", "can't open y", "sigh"))->Go(nullptr), B_OK);
  EXPECT_EQ(service.shown, 1);
}
