#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Core/CoreFactory.h"

class QApplication;
class QIcon;

namespace platform {
class Bundle;
class Scheduler;
}

namespace orbis {

class AppDelegate;

// How runApplication() starts: the services' environment and the session bus of the
// single-instance claim (empty: the session's own).
struct ApplicationOptions {
    // None: CoreFactory::defaultEnvironment(), made once the diagnostics reach the log.
    std::optional<CoreFactory::Environment> environment;
    std::string sessionBusAddress;
    // Called with the delegate once launching has finished (tests reach the graph through it).
    std::function<void(AppDelegate&)> didFinishLaunching;
    // The delegate's clock and timers (the quit's wait for the tunnel); none: the system's.
    platform::Scheduler* scheduler = nullptr;
};

// The application's own bundle: "com.talvion.macos.orbis", named "TalvionOrbis" (its log folder
// and files) and shown as "Talvion Orbis", with the project's version.
const platform::Bundle& applicationBundle();

// The application's icon (the one the desktop entry names), at each of its sizes, from the resources.
QIcon applicationIcon();

// The application's start, from the entry point: the main bundle, the application's icon on every
// window (once the first is on screen), the platform's diagnostics into the application log, the
// factories' environment before any of them is used, the crash reporter in the log folder, the
// single-instance claim (a second start asks the running copy to show its main window and returns
// 0), SIGTERM and SIGINT into the quit gate, "appDidBecomeActive" on activation, then the
// delegate's launch and the event loop. Returns the loop's exit code.
int runApplication(QApplication& application, ApplicationOptions options);

}  // namespace orbis
