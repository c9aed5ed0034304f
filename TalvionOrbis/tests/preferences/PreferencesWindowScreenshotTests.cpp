// The preferences window on each of its tabs, and the notice that a method was disabled, as drawn,
// compared with the committed references.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QTest>
#include <QTimer>

#include "2FA/Alert/TwoFactorAlertViewController.h"
#include "2FA/Alert/TwoFactorAlertWindowController.h"
#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/TextScaleFollower.h"
#include "Preferences/Account/AccountRowViews.h"
#include "Preferences/PreferencesToolbar.h"
#include "PreferencesWindowFixture.h"
#include "TextFit.h"
#include "screenshots/Screenshots.h"

namespace orbis::testing {
namespace {

const std::vector<screenshots::RequiredFont> kFonts{{"Inter", "fonts-inter"}};

class PreferencesWindowScreenshotTest : public PreferencesWindowTest {
  protected:
    ::testing::AssertionResult matches(QWidget& widget, const char* file) {
        QApplication::processEvents();
        return screenshots::widgetMatchesReference(
            widget, std::filesystem::path(ORBIS_PREFERENCES_REFERENCES) / file, kFonts);
    }

    // The window of organization "acme", whose member has text messages on and the authenticator
    // app off, opened and settled.
    PreferencesCoordinator& openForAcmeWithTextMessages() {
        session.backend.setHandler(
            "GET", kPreferencesApi + "/users/current/2fa/configuration", [](const RecordedRequest&) {
                return Answer::json(R"([{"method":"sms","enabled":true},{"method":"totp","enabled":false}])");
            });
        defaults.set(AppSettings::Key::organizationId, std::string("acme"));
        auto& preferences = open();
        settle();
        return preferences;
    }
};

TEST_F(PreferencesWindowScreenshotTest, EachTab) {
    auto& preferences = openForAcmeWithTextMessages();
    auto* window = preferences.window();
    const struct {
        const char* tab;
        const char* file;
    } tabs[] = {{"general", "WindowGeneral.png"},
                {"autoconnect", "WindowAutoConnect.png"},
                {"vpnProtocol", "WindowVPNProtocol.png"},
                {"account", "WindowAccount.png"}};
    for (const auto& t : tabs) {
        SCOPED_TRACE(t.tab);
        preferences.windowController()->toolbar()->item(t.tab)->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window->resize(620, 460);
        EXPECT_TRUE(matches(*window, t.file));
    }
}

// A dark desktop theme's palette (the colours of Breeze Dark), as the platform hands it to us.
QPalette darkDesktopPalette() {
    const QColor window(49, 54, 59), text(252, 252, 252), base(35, 38, 41), disabledText(110, 113, 116);
    QPalette palette(text, window, QColor(64, 70, 76), QColor(29, 31, 34), QColor(42, 46, 50), text, text, base,
                     window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(61, 174, 233));
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::PlaceholderText, QColor(161, 169, 177));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

// The application's palette for one test.
struct ApplicationPalette {
    explicit ApplicationPalette(const QPalette& palette) : saved(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~ApplicationPalette() { QApplication::setPalette(saved); }
    QPalette saved;
};

double luminance(const QColor& colour) {
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// `over` laid on the opaque `under`.
QColor composited(const QColor& over, const QColor& under) {
    const double a = over.alphaF();
    return QColor::fromRgbF(static_cast<float>(a * over.redF() + (1 - a) * under.redF()),
                            static_cast<float>(a * over.greenF() + (1 - a) * under.greenF()),
                            static_cast<float>(a * over.blueF() + (1 - a) * under.blueF()));
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a label is drawn on: the palette's window colour of the nearest widget that fills its
// background, else of the window.
QColor backgroundOf(const QWidget& label) {
    for (const QWidget* w = &label; w != nullptr; w = w->parentWidget())
        if (w->autoFillBackground() || w->isWindow()) return w->palette().color(w->backgroundRole());
    return label.palette().color(QPalette::Window);
}

// (AttributedLabel has no meta-object of its own: findChildren would take every widget for one.)
std::vector<const AttributedLabel*> attributedLabels(const QWidget& window) {
    std::vector<const AttributedLabel*> labels;
    for (const auto* widget : window.findChildren<QWidget*>())
        if (const auto* label = dynamic_cast<const AttributedLabel*>(widget)) labels.push_back(label);
    return labels;
}

// Every shown text of the window (attributed labels run by run, plain labels whole) whose
// contrast with what it is drawn on is below WCAG AA's 4.5:1 for text.
std::vector<std::string> lowContrastTexts(const QWidget& window) {
    std::vector<std::string> low;
    const auto check = [&](const QWidget& label, const QString& text, QColor colour) {
        if (text.trimmed().isEmpty() || !label.isVisibleTo(&window)) return;
        const QColor background = backgroundOf(label);
        const double ratio = contrast(composited(colour, background), background);
        if (ratio < 4.5)
            low.push_back(text.toStdString() + " (" + colour.name(QColor::HexArgb).toStdString() + " on " +
                          background.name().toStdString() + ": " + std::to_string(ratio) + ")");
    };
    for (const auto* label : attributedLabels(window)) {
        const auto& text = label->attributedText();
        const QColor own = label->palette().color(QPalette::WindowText);
        if (text.runs().empty()) check(*label, text.text(), own);
        for (const auto& run : text.runs())
            check(*label, text.text().mid(run.start, run.length), run.attributes.foregroundColor.value_or(own));
    }
    for (const auto* label : window.findChildren<QLabel*>())
        check(*label, label->text(), label->palette().color(label->foregroundRole()));
    return low;
}

// Under a dark desktop theme every tab's texts keep WCAG AA's contrast with what they are drawn on,
// and the tabs look as drawn in the references.
TEST_F(PreferencesWindowScreenshotTest, EachTabUnderADarkDesktopPalette) {
    session.backend.setHandler(
        "GET", kPreferencesApi + "/users/current/2fa/configuration", [](const RecordedRequest&) {
            return Answer::json(R"([{"method":"sms","enabled":true},{"method":"totp","enabled":false}])");
        });
    defaults.set(AppSettings::Key::organizationId, std::string("acme"));
    ApplicationPalette dark(darkDesktopPalette());
    auto& preferences = open();
    settle();
    auto* window = preferences.window();
    const struct {
        const char* tab;
        const char* file;
    } tabs[] = {{"general", "DarkGeneral.png"},
                {"autoconnect", "DarkAutoConnect.png"},
                {"vpnProtocol", "DarkVPNProtocol.png"},
                {"account", "DarkAccount.png"}};
    for (const auto& t : tabs) {
        SCOPED_TRACE(t.tab);
        preferences.windowController()->toolbar()->item(t.tab)->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window->resize(620, 460);
        QApplication::processEvents();
        ASSERT_FALSE(attributedLabels(*window).empty());
        const auto low = lowContrastTexts(*window);
        EXPECT_TRUE(low.empty()) << ::testing::PrintToString(low);
        EXPECT_TRUE(matches(*window, t.file));
    }
}

TEST_F(PreferencesWindowScreenshotTest, MethodDisabledNotice) {
    auto& preferences = open();
    settle();
    ::testing::AssertionResult drawn = ::testing::AssertionFailure() << "the notice never opened";
    // The poll lives on this test's stack: nothing outlives the test.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto* modal = dynamic_cast<TwoFactorAlertWindow*>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible()) return;
        poll.stop();
        drawn = matches(*modal, "MethodDisabledNotice.png");
        QTest::mouseClick(modal->findChild<TwoFactorAlertViewController*>()->primaryActionButton(),
                          Qt::LeftButton);
    });
    poll.start();
    // The stored list still has the authenticator app enabled: the ordinary subtitle.
    ASSERT_TRUE(database->save([](DatabaseConnection* c) {
        TwoFactorConfigurationStorage::save(
            std::vector<TwoFactorAuthMethod>{{TwoFactorAuthMethod::Method::totp, true, std::nullopt}}, c);
    }));
    preferences.showTwoFactorMethodDisabledAlert({TwoFactorAuthMethod::Method::sms, false, std::nullopt});
    EXPECT_TRUE(drawn);
}

}  // namespace
}  // namespace orbis::testing

namespace orbis::testing {
namespace {

// Every text of the window fits on each tab, as the window opens and at its smallest, at the normal
// font and (the preferences_large_font_tests run) at a system font one and a half times as large.
TEST_F(PreferencesWindowScreenshotTest, TextFitEveryTabShowsItsTextsWhole) {
    auto& preferences = openForAcmeWithTextMessages();
    auto* window = preferences.window();
    for (const char* tab : {"general", "autoconnect", "vpnProtocol", "account"}) {
        SCOPED_TRACE(tab);
        preferences.windowController()->toolbar()->item(tab)->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        expectTextsFit(*window, "preferences", tab);
        const QSize opened = window->size();
        window->resize(window->minimumSizeHint().expandedTo(window->minimumSize()));
        QApplication::processEvents();
        EXPECT_EQ(clippedTexts(*window), std::vector<std::string>{}) << "at its smallest";
        window->resize(opened);
    }
}

// A system font made larger while the window is open: every tab shows its texts whole at the new
// size; made normal again, the window shows the fonts it had.
TEST_F(PreferencesWindowScreenshotTest, AFontChangedWhileOpenResizesEveryTab) {
    followApplicationFont();
    auto& preferences = openForAcmeWithTextMessages();
    auto* window = preferences.window();
    const std::vector<std::string> before = shownFonts(*window);
    const QFont normal = QApplication::font();
    const std::shared_ptr<void> restore(nullptr, [normal](void*) { QApplication::setFont(normal); });

    QFont larger = normal;
    larger.setPointSizeF(std::max(normal.pointSizeF(), kNormalTextPointSize) * 1.5);
    QApplication::setFont(larger);
    QApplication::processEvents();
    EXPECT_NE(shownFonts(*window), before);
    for (const char* tab : {"general", "autoconnect", "vpnProtocol", "account"}) {
        SCOPED_TRACE(tab);
        preferences.windowController()->toolbar()->item(tab)->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        expectTextsFit(*window, "font-change", std::string("preferences-larger-") + tab);
    }

    QApplication::setFont(normal);
    preferences.windowController()->toolbar()->item("general")->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    EXPECT_EQ(shownFonts(*window), before);
    expectTextsFit(*window, "font-change", "preferences-normal-general");
}

}  // namespace
}  // namespace orbis::testing
