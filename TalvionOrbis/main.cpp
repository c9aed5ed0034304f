// The application's entry point.
#include <sys/prctl.h>

#include <QApplication>

#include "Core/ApplicationMain.h"
#include "dispatch/Allocator.h"

int main(int argc, char* argv[]) {
    // No other process of the user may attach to it (ptrace) or read its memory: what drives the
    // root helper is this process's own code. Before anything else runs.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    platform::tuneAllocatorForQueues();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Talvion Orbis");
    QApplication::setDesktopFileName("com.talvion.macos.orbis");
    return orbis::runApplication(application, orbis::ApplicationOptions{});
}
