// The countdown line on a manual clock whose timers fire a few milliseconds late, as real ones do.
#include <QApplication>

#include <gtest/gtest.h>

#include "2FA/SMS/Views/CountdownTimerView.h"
#include "Common/Views/TextTemplate.h"
#include "Shared/Localization.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;

// Every timer fires `lateness` after its due time.
class LateScheduler final : public platform::Scheduler {
  public:
    LateScheduler(platform::testing::ManualScheduler& manual, platform::Duration lateness)
        : manual_(manual), lateness_(lateness) {}
    platform::TimePoint now() const override { return manual_.now(); }
    TimerId after(platform::Duration delay, platform::DispatchQueue& queue, platform::Task task) override {
        // Only the due time moves, and now() stays the manual clock's, so the view can see it was
        // woken late: a 1 s delay runs at 1.007 s.
        return manual_.after(delay + lateness_, queue, std::move(task));
    }
    bool cancel(TimerId id) override { return manual_.cancel(id); }

  private:
    platform::testing::ManualScheduler& manual_;
    platform::Duration lateness_;
};

QString shown(int seconds) {
    // Builds the expected text from the same localized template as the view, so the tests don't
    // depend on the wording.
    return fillArguments(QString::fromStdString(localized("2fa_verify_sms_timer_template")), {QString::number(seconds)});
}

class CountdownTimerViewTest : public ::testing::Test {
  protected:
    platform::testing::ManualScheduler manual_;
    // Declared after manual_, which it refers to, so it is built later and destroyed first.
    LateScheduler scheduler_{manual_, 7ms};
};

TEST_F(CountdownTimerViewTest, TemplateTakesOneNumber) {
    const QString text = QString::fromStdString(localized("2fa_verify_sms_timer_template"));
    EXPECT_NE(text, "2fa_verify_sms_timer_template");
    EXPECT_EQ(text.count("%1"), 1);
    EXPECT_FALSE(text.contains("%2"));
}

TEST_F(CountdownTimerViewTest, CountsDownFromSixtyThenFinishesOnce) {
    CountdownTimerView view(nullptr, scheduler_);
    int finished = 0;
    view.start(60, [&] { ++finished; });
    EXPECT_EQ(view.text(), shown(60));
    std::vector<QString> texts;
    // Runs one timer per turn; of the 60 ticks the count needs, this takes 59 and leaves the
    // finishing one for later.
    for (int tick = 1; tick <= 59; ++tick) {
        ASSERT_TRUE(manual_.runNext());
        texts.push_back(view.text());
    }
    std::vector<QString> expected;
    // The first tick goes from 60 straight to 58, so 59 is not shown; 58 down to 0 makes 59 texts,
    // one for each tick above.
    for (int seconds = 58; seconds >= 0; --seconds) expected.push_back(shown(seconds));
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(finished, 0);
    // The 60th tick leaves the text at 0 and calls the callback, so 0 stays visible for a whole
    // beat before the finish.
    ASSERT_TRUE(manual_.runNext());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(view.text(), shown(0));
    EXPECT_FALSE(view.isCounting());
    EXPECT_EQ(manual_.pendingCount(), 0u);
    // The late ticks kept their beat: the last one ran 60 s and a few milliseconds after the start.
    manual_.advance(1h);
    EXPECT_EQ(finished, 1);
}

TEST_F(CountdownTimerViewTest, ZeroSecondsFinishesAtTheFirstTick) {
    CountdownTimerView view(nullptr, scheduler_);
    int finished = 0;
    view.start(0, [&] { ++finished; });
    EXPECT_EQ(view.text(), shown(0));
    // With the 7 ms lateness a one-second tick runs at 1007 ms: 999 ms is too early, and the
    // further 10 ms reach 1009 ms.
    manual_.advance(999ms);
    EXPECT_EQ(finished, 0);
    manual_.advance(10ms);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(manual_.pendingCount(), 0u);
}

TEST_F(CountdownTimerViewTest, ASecondStartReplacesTheTimerAndTheCallback) {
    CountdownTimerView view(nullptr, scheduler_);
    int first = 0;
    int second = 0;
    view.start(60, [&] { ++first; });
    // Stops between two ticks, so the restart happens while a timer of the first count is still
    // pending.
    manual_.advance(10s + 500ms);
    view.start(3, [&] { ++second; });
    EXPECT_EQ(view.text(), shown(3));
    // One pending timer means the first count's timer was cancelled; a leftover would make the new
    // count tick twice as often.
    EXPECT_EQ(manual_.pendingCount(), 1u);
    // 1010 ms after the restart one tick has run, at 1007 ms, taking the text from 3 to 1 as 60
    // went to 58.
    manual_.advance(1s + 10ms);
    EXPECT_EQ(view.text(), shown(1));
    manual_.advance(2min);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(CountdownTimerViewTest, AFinishMayStartAgain) {
    CountdownTimerView view(nullptr, scheduler_);
    int finished = 0;
    // A named std::function, because the lambda has to pass itself on; it is captured by reference
    // and must outlive the counting.
    std::function<void()> again = [&] {
        // This calls start from inside the finish callback, so the view must cope with its
        // callback being replaced while that one runs. The first finish (1 < 2) restarts, the
        // second stops.
        if (++finished < 2) view.start(1, again);
    };
    view.start(1, again);
    manual_.advance(10s);
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(view.isCounting());
}

TEST_F(CountdownTimerViewTest, AViewDestroyedWhileCountingCallsNothing) {
    int finished = 0;
    {
        CountdownTimerView view(nullptr, scheduler_);
        view.start(5, [&] { ++finished; });
        manual_.advance(2s);
    }
    // Destroying the view has to cancel its timer, or the scheduler would later run a task for a
    // view that is gone.
    EXPECT_EQ(manual_.pendingCount(), 0u);
    manual_.advance(1min);
    EXPECT_EQ(finished, 0);
}

}  // namespace
}  // namespace orbis
