#include "Core/ApplicationMain.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <iostream>
#include <thread>

#include "Common/Views/TextScaleFollower.h"
#include "Common/Views/WindowOnScreen.h"
#include "Core/AppCoordinator.h"
#include "Core/AppDelegate.h"
#include "Core/LocalNotificator.h"
#include "Core/StateFolders.h"
#include "Core/TerminationSignals.h"
#include "Logger/AppLogger.h"
#include "Shared/API/AuthMethod.h"
#include "QuenmarkLogger/Logger.h"
#include "defaults/UserDefaults.h"
#include "diagnostics/CrashReporter.h"
#include "dispatch/DispatchQueue.h"
#include "diagnostics/Diagnostics.h"
#include "bundle/Bundle.h"
#include "loginitem/SingleInstanceClaim.h"

namespace orbis {

#ifndef ORBIS_APPLICATION_VERSION
#define ORBIS_APPLICATION_VERSION "1.0.0"
#endif

namespace {

// Says once that the application cannot keep its state: at launch from a check of the folders,
// later when the log or the settings cannot be written.
UnwritableStateNotice& unwritableStateNotice() {
    static auto* notice = new UnwritableStateNotice(std::cerr);
    return *notice;
}

// A platform report that a state file could not be written (the log, the settings).
bool isStateWriteFailure(const std::string& text) {
    return text.rfind("[QuenmarkLogger] Cannot", 0) == 0 || text.rfind("user defaults not saved", 0) == 0;
}

}  // namespace

const platform::Bundle& applicationBundle() {
    static const platform::Bundle bundle(std::map<std::string, std::string>{
        {platform::Bundle::kIdentifierKey, "com.talvion.macos.orbis"},
        {platform::Bundle::kNameKey, "TalvionOrbis"},
        {platform::Bundle::kDisplayNameKey, "Talvion Orbis"},
        {platform::Bundle::kShortVersionKey, ORBIS_APPLICATION_VERSION},
        {platform::Bundle::kBuildKey, "1"},
    });
    return bundle;
}

QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString side = QString::number(size);
        // Kept as decoded (ARGB32, not premultiplied), the format of an X window icon: Qt sets the
        // icon twice on every window it makes (with the native window, then for the widget) and
        // converts each size to that format each time, unless it is in it already.
        icon.addPixmap(QPixmap::fromImage(
            readPng(QStringLiteral(":/orbis/icons/hicolor/%1x%1/apps/com.talvion.macos.orbis.png").arg(side))
                .convertToFormat(QImage::Format_ARGB32),
            Qt::NoFormatConversion));
    }
    return icon;
}

int runApplication(QApplication& application, ApplicationOptions options) {
    // Qt fills its font database on first use from every font of the system, which takes a good
    // part of the start: the first window's first text would wait for it on the main thread. It is
    // filled here on a thread of its own while the start reads the settings, the database and the
    // session bus. The database's functions are thread-safe; a text that comes first waits on its
    // lock, and nothing is filled twice. Joined before the application ends, on every path.
    std::jthread fontDatabase([] { QFontDatabase::families(); });
    QApplication::setQuitOnLastWindowClosed(false);
    // The icon goes on every window once the first is on screen: decoding its sizes and sending them
    // to the X server with the first window would hold that window back.
    afterNextWindowOnScreen([] { QApplication::setWindowIcon(applicationIcon()); });
    // A system font changed while the application runs resizes its texts and views.
    followApplicationFont();
    platform::Bundle::setMain(applicationBundle());

    platform::diagnostics::setSink([](platform::diagnostics::Severity severity, const std::string& text) {
        const std::string line = "[Platform] " + text;
        switch (severity) {
            case platform::diagnostics::Severity::debug:
                LOG_DEBUG(line);
                break;
            case platform::diagnostics::Severity::info:
                LOG_INFO(line);
                break;
            case platform::diagnostics::Severity::warning:
                LOG_WARNING(line);
                break;
            case platform::diagnostics::Severity::error:
                LOG_ERROR(line);
                // The log may be what cannot be written: the member hears of it elsewhere.
                if (isStateWriteFailure(text)) {
                    platform::DispatchQueue::main().async([text] {
                        unwritableStateNotice().tell({text}, &CoreFactory::localNotificator());
                    });
                }
                break;
        }
    });
    if (!CoreFactory::setEnvironment(options.environment ? std::move(*options.environment)
                                                         : CoreFactory::defaultEnvironment()))
        LOG_WARNING("[AppDelegate] The services' environment was given already");
    appLogger();
    platform::diagnostics::installCrashReporter(QuenmarkLogger::Logger::currentLogFileURL().parent_path());
    const auto unwritable = unwritableStateFolders(stateFolders());
    for (const auto& problem : unwritable) LOG_ERROR("[AppDelegate] Cannot write the state folder " + problem);

    AppDelegate delegate({}, platform::NotificationCenter::defaultCenter(),
                         options.scheduler ? *options.scheduler : platform::Scheduler::system());
    platform::loginitem::SingleInstanceClaim claim(platform::loginitem::SingleInstanceClaim::kName,
                                                   options.sessionBusAddress);
    claim.setActivationHandler([&delegate] { delegate.applicationShouldHandleReopen(); });
    switch (claim.claim()) {
        case platform::loginitem::SingleInstanceClaim::Outcome::heldByAnother: {
            const bool answered = claim.activateRunningCopy();
            LOG_INFO(std::string("[AppDelegate] Another copy is running; asked it to show its main window: ") +
                     (answered ? "answered" : "no answer"));
            appLogger().flush();
            return 0;
        }
        case platform::loginitem::SingleInstanceClaim::Outcome::noBus:
            LOG_WARNING("[AppDelegate] No session bus: running without the single-instance claim");
            break;
        default:
            break;
    }

    TerminationSignals terminationSignals([&delegate](int) { delegate.terminate(true); });
    // The application outlives this function (a test goes on turning its event loop): what is
    // connected to it here, and the launch still queued if the loop ended first, go with
    // `started`, before the delegate they reach.
    QObject started;
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &started,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) delegate.applicationDidBecomeActive();
                     });
    QTimer::singleShot(0, &started, [&delegate, &options, unwritable] {
        unwritableStateNotice().tell(unwritable, &CoreFactory::localNotificator());
        delegate.applicationDidFinishLaunching();
        if (options.didFinishLaunching) options.didFinishLaunching(delegate);
    });
    const int code = QApplication::exec();
    // The settings are written on a queue of their own and never destroyed: written out now.
    platform::UserDefaults::standard().flush();
    appLogger().flush();
    // The services live until the process ends; the delegate's coordinator with them.
    new std::shared_ptr<AppCoordinator>(delegate.appCoordinator());
    return code;
}

}  // namespace orbis
