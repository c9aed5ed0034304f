#pragma once

#include <cstdint>
#include <functional>

#include <QMetaObject>
#include <QObject>
#include <QPoint>

namespace orbis {

// Which events a monitor reports, as bits: a left or right mouse button pressed outside the
// application's popup.
struct EventMask {
    static constexpr std::uint64_t leftMouseDown = 1u << 1;
    static constexpr std::uint64_t rightMouseDown = 1u << 3;
};

struct MonitoredEvent {
    enum class Kind { leftMouseDown, rightMouseDown, applicationDeactivated };
    Kind kind;
    QPoint globalPosition;  // of a mouse event; (0, 0) for a deactivation
};

// Reports what happens outside the application's popup. Linux offers no global mouse monitor
// (Wayland has none at all), so "outside" means what the application can see: a press of a masked
// button that a popup window (Qt::Popup) receives outside its area, and — for any mask with a mouse
// button — the application losing activation, which a click in another application causes.
// Idle at construction; start() and stop() move between idle and monitoring; destruction stops it.
class EventMonitor : public QObject {
  public:
    using Handler = std::function<void(const MonitoredEvent&)>;

    EventMonitor(std::uint64_t mask, Handler handler);
    ~EventMonitor() override;
    EventMonitor(const EventMonitor&) = delete;
    EventMonitor& operator=(const EventMonitor&) = delete;

    // Starting a monitor that already runs keeps the one it has.
    void start();
    // Nothing when idle.
    void stop();
    bool isMonitoring() const { return monitoring_; }
    std::uint64_t mask() const { return mask_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::uint64_t mask_;
    Handler handler_;
    bool monitoring_ = false;
    QMetaObject::Connection stateConnection_;
};

}  // namespace orbis
