/*
 * Carries SIGTERM and SIGINT from signal context into the Qt event loop through a pipe: the signal
 * handler writes the signal number as one byte, and the socket notifier wakes readSignals, which
 * calls the given handler as ordinary code.
 */
#include "Core/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>

#include "Logger/AppLogger.h"

namespace orbis {
namespace {

// At file scope because a signal handler receives no object; hence only one TerminationSignals may
// exist at a time.
std::array<int, 2> pipeEnds{-1, -1};

void onSignal(int signal) {
    // write can change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

void setAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> handler) : handler_(std::move(handler)) {
    // Non-blocking at both ends: a full pipe cannot hang the signal handler, and the read loop
    // ends once the pipe is empty.
    if (::pipe2(pipeEnds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        LOG_ERROR("[TerminationSignals] Cannot make the signal pipe; SIGTERM and SIGINT end the process at once");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readSignals(); });
    // Installed last, when the pipe and its reader exist.
    setAction(onSignal);
}

TerminationSignals::~TerminationSignals() {
    // The default actions return first, so no later signal writes to a closed descriptor.
    setAction(SIG_DFL);
    notifier_.reset();
    for (int& fd : pipeEnds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::readSignals() {
    unsigned char byte = 0;
    // One wake-up may cover several signals; SIGTERM followed by SIGINT gives two calls, in that
    // order.
    while (::read(pipeEnds[0], &byte, 1) == 1) {
        LOG_INFO("[TerminationSignals] Received signal " + std::to_string(byte));
        if (handler_) handler_(byte);
    }
}

}  // namespace orbis
