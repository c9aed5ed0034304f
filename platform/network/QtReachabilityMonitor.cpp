/*
 * Passes the reachability seen by Qt's process-wide QNetworkInformation on to one listener, and
 * chooses the monitor for this machine. Starting loads the named backend, connects its change
 * signal and queues a first report; both ways end in Private::report(). The context object is the
 * receiver of both, so destroying the monitor cuts the connection and drops a queued call before
 * the captured Private pointer can dangle.
 */
#include "network/QtReachabilityMonitor.h"

#include <QMetaObject>
#include <QNetworkInformation>
#include <QObject>

#include "network/RouteReachabilityMonitor.h"

namespace platform::network {

namespace {

Reachability fromQt(QNetworkInformation::Reachability reachability) {
    switch (reachability) {
        case QNetworkInformation::Reachability::Online:
        case QNetworkInformation::Reachability::Site:
            return Reachability::reachable;
        case QNetworkInformation::Reachability::Local:
        case QNetworkInformation::Reachability::Disconnected:
            return Reachability::notReachable;
        case QNetworkInformation::Reachability::Unknown:
            break;
    }
    return Reachability::unknown;
}

}  // namespace

struct QtReachabilityMonitor::Private {
    std::string backend;
    Listener listener;
    // Owns the connections to Qt's instance; destroyed with the monitor.
    std::unique_ptr<QObject> context;

    void report(QNetworkInformation::Reachability reachability) {
        if (!listener) return;
        // The listener may call setListener() while it runs; the copy keeps the running function
        // alive.
        auto copy = listener;
        copy(fromQt(reachability));
    }
};

QtReachabilityMonitor::QtReachabilityMonitor(std::string backend) : d_(std::make_unique<Private>()) {
    d_->backend = std::move(backend);
}

QtReachabilityMonitor::~QtReachabilityMonitor() = default;

void QtReachabilityMonitor::setListener(Listener listener) { d_->listener = std::move(listener); }

bool QtReachabilityMonitor::startListening() {
    // The context doubles as the running flag. It is set only after the checks below pass, so a
    // failed start can be tried again.
    if (d_->context) return true;
    if (!QNetworkInformation::loadBackendByName(QString::fromStdString(d_->backend))) return false;
    auto* information = QNetworkInformation::instance();
    if (information == nullptr || information->backendName() != QString::fromStdString(d_->backend) ||
        !information->supports(QNetworkInformation::Feature::Reachability))
        return false;
    d_->context = std::make_unique<QObject>();
    Private* d = d_.get();
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, d_->context.get(),
                     [d](QNetworkInformation::Reachability reachability) { d->report(reachability); });
    // Queued, so the listener is not called from within startListening(); the state is read when
    // the call runs.
    QMetaObject::invokeMethod(
        d_->context.get(), [d] { d->report(QNetworkInformation::instance()->reachability()); }, Qt::QueuedConnection);
    return true;
}

Reachability QtReachabilityMonitor::reachability() const {
    // Without a started watch the answer is unknown, even if another monitor has loaded Qt's
    // instance.
    auto* information = d_->context ? QNetworkInformation::instance() : nullptr;
    return information != nullptr ? fromQt(information->reachability()) : Reachability::unknown;
}

// The returned monitor is already started. Its first report is queued, so a caller that sets the
// listener before the event loop turns still receives it.
std::shared_ptr<ReachabilityMonitor> makeSystemReachabilityMonitor() {
    auto networkManager = std::make_shared<QtReachabilityMonitor>("networkmanager");
    if (networkManager->startListening()) return networkManager;
    auto routes = std::make_shared<RouteReachabilityMonitor>();
    if (routes->startListening()) return routes;
    // Qt 6.4's glib backend reports the state at start but, in our checks on Debian 12, no later
    // change of the default route: only where the kernel's routing socket cannot be opened.
    auto glib = std::make_shared<QtReachabilityMonitor>("glib");
    if (glib->startListening()) return glib;
    return nullptr;
}

}  // namespace platform::network
