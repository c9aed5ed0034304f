/*
 * Reads the current Wi-Fi name from NetworkManager over D-Bus and tells handlers when it may have
 * changed. The public class only forwards: the receiver behind it holds a private bus connection,
 * the list of followed Wi-Fi devices and the signal subscriptions. The connection is made at the
 * first read or the first handler. A relevant signal updates the followed list where needed, and
 * then the name is read afresh and delivered. Calls to the bus block, up to a timeout, on the
 * thread that makes them.
 */
#include "wifi/NetworkManagerWiFiSource.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>

#include <algorithm>
#include <atomic>

namespace platform::wifi {

namespace {
// Has the same text as kManagerInterface but another role: this is the name of the service on the
// bus, that one an interface of its manager object.
const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kManagerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDeviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kActiveAccessPoint = QStringLiteral("ActiveAccessPoint");

// NetworkManager's NM_DEVICE_TYPE_WIFI.
constexpr uint kDeviceTypeWiFi = 2;

// A property value of exactly the type T; none for any other type.
template <typename T>
std::optional<T> valueOf(const std::optional<QVariant>& value) {
    // QVariant::value converts where it can, for example the string "2" to the number 2. Comparing
    // the types first keeps a reply of an unexpected type from passing as a valid one.
    if (!value || value->metaType() != QMetaType::fromType<T>()) return std::nullopt;
    return value->value<T>();
}
}  // namespace

// Holds the bus connection and receives NetworkManager's signals on the thread that made it.
// QtDBus calls slots by name, hence a QObject.
class NetworkManagerWiFiSource::Receiver final : public QObject {
    Q_OBJECT

public:
    Receiver(WiFiChangeHandlers& handlers, std::string busAddress, std::chrono::milliseconds callTimeout)
        : handlers_(handlers), busAddress_(std::move(busAddress)), callTimeout_(static_cast<int>(callTimeout.count())) {
        // QtDBus keeps connections by name. With a number in the name, two receivers do not share
        // a connection, and closing one leaves the other open.
        static std::atomic<int> counter{0};
        connectionName_ = QStringLiteral("orbis-wifi-%1").arg(++counter);
    }

    ~Receiver() override {
        // Comes before the disconnect, since the subscriptions are taken back on the connection
        // that is closed next.
        stopWatching();
        if (attempted_) QDBusConnection::disconnectFromBus(connectionName_);
    }

    // Goes through the devices in the order of the list and returns the first network name found.
    // A device that is not Wi-Fi, has no access point or cannot be read is passed over, so one bad
    // reply does not hide the name of another device.
    std::optional<std::string> ssid() {
        if (!ensureConnected()) return std::nullopt;
        const auto paths = devices();
        if (!paths) return std::nullopt;
        for (const auto& path : *paths) {
            if (!isWiFi(path.path())) continue;
            const auto accessPoint =
                valueOf<QDBusObjectPath>(property(path.path(), kWirelessInterface, kActiveAccessPoint));
            // On D-Bus an object path cannot be empty, so NetworkManager gives "/" for a device
            // without an access point.
            if (!accessPoint || accessPoint->path().isEmpty() || accessPoint->path() == QLatin1String("/")) continue;
            const auto name = valueOf<QByteArray>(property(accessPoint->path(), kAccessPointInterface, QStringLiteral("Ssid")));
            // An SSID is a row of bytes in no fixed encoding; they are passed on unchanged. An
            // empty one counts as no name.
            if (name && !name->isEmpty()) return name->toStdString();
        }
        return std::nullopt;
    }

    // Can be called for each new handler: once watching, it returns at once without touching the
    // bus. When the device list cannot be followed, watching_ stays false and a later call tries
    // again.
    std::optional<WatchError> startWatching() {
        if (watching_) return std::nullopt;
        if (!ensureConnected()) return WatchError::noBus;
        auto* daemon = bus_.interface();
        if (daemon == nullptr || !daemon->isServiceRegistered(kService).value()) return WatchError::noNetworkManager;
        // Subscribe before reading the list, so that no device can appear unseen in between.
        if (!bus_.connect(kService, kManagerPath, kManagerInterface, QStringLiteral("DeviceAdded"), this,
                          SLOT(deviceAdded(QDBusMessage))) ||
            !bus_.connect(kService, kManagerPath, kManagerInterface, QStringLiteral("DeviceRemoved"), this,
                          SLOT(deviceRemoved(QDBusMessage)))) {
            stopWatching();
            return WatchError::devicesUnreadable;
        }
        managerSignals_ = true;
        if (!followWiFiDevices()) {
            stopWatching();
            return WatchError::devicesUnreadable;
        }
        // NetworkManager may restart while we watch; the change of owner of its bus name shows
        // that.
        serviceWatcher_ = std::make_unique<QDBusServiceWatcher>(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange);
        connect(serviceWatcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this, &Receiver::ownerChanged);
        watching_ = true;
        return std::nullopt;
    }

    // In the order in which the devices were followed. A device whose name could not be read has
    // an empty string here.
    std::vector<std::string> interfaces() const {
        std::vector<std::string> names;
        for (const auto& device : followed_) names.push_back(device.interface);
        return names;
    }

private slots:
    void devicePropertiesChanged(const QDBusMessage& message) {
        // The signature stands for interface name, changed values and names of invalidated
        // properties. Checking it first makes the three arguments below certain to exist.
        if (!isFollowed(message.path()) || message.signature() != QLatin1String("sa{sv}as")) return;
        const auto args = message.arguments();
        if (args[0].toString() != kWirelessInterface) return;
        const auto changed = qdbus_cast<QVariantMap>(args[1]);
        // The signal may carry the new access point or only name the property as invalidated; both
        // mean that the network may be another one.
        if (changed.contains(kActiveAccessPoint) || args[2].toStringList().contains(kActiveAccessPoint)) report();
    }

    // Since the subscription is made before the list is read, a device can be both in the list and
    // announced here. The isFollowed check keeps it from being followed twice.
    void deviceAdded(const QDBusMessage& message) {
        const auto path = onlyObjectPath(message);
        if (!path || isFollowed(*path) || !isWiFi(*path)) return;
        if (follow(*path)) report();
    }

    void deviceRemoved(const QDBusMessage& message) {
        const auto path = onlyObjectPath(message);
        if (!path || !isFollowed(*path)) return;
        unfollow(*path);
        report();
    }

    void ownerChanged(const QString&, const QString&, const QString& newOwner) {
        // Device paths do not outlive the service that made them.
        while (!followed_.empty()) unfollow(followed_.back().path);
        // An empty new owner means the service has gone, so there is nothing to follow. The report
        // goes out in either case, because the network known so far may no longer hold.
        if (!newOwner.isEmpty()) followWiFiDevices();
        report();
    }

private:
    struct Device {
        QString path;
        std::string interface;
    };

    // Makes the connection on first use and again after it was lost. QtDBus returns the existing
    // connection for a known name, so the lost one is closed before its name is used again. The
    // old subscriptions go with it, and watching_ becomes false, so the next startWatching
    // subscribes anew.
    bool ensureConnected() {
        if (attempted_ && bus_.isConnected()) return true;
        if (attempted_) {
            stopWatching();
            QDBusConnection::disconnectFromBus(connectionName_);
        }
        attempted_ = true;
        // An empty address selects the system bus; any other is connected to directly.
        bus_ = busAddress_.empty()
                   ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName_)
                   : QDBusConnection::connectToBus(QString::fromStdString(busAddress_), connectionName_);
        return bus_.isConnected();
    }

    // Also used to clean up a start that failed halfway, so it relies on what followed_ and
    // managerSignals_ record rather than on watching_.
    void stopWatching() {
        serviceWatcher_.reset();
        while (!followed_.empty()) unfollow(followed_.back().path);
        if (managerSignals_) {
            bus_.disconnect(kService, kManagerPath, kManagerInterface, QStringLiteral("DeviceAdded"), this,
                            SLOT(deviceAdded(QDBusMessage)));
            bus_.disconnect(kService, kManagerPath, kManagerInterface, QStringLiteral("DeviceRemoved"), this,
                            SLOT(deviceRemoved(QDBusMessage)));
            managerSignals_ = false;
        }
        watching_ = false;
    }

    // Waits for the answer, up to callTimeout_ milliseconds for each call. ssid() with a single
    // Wi-Fi device makes four calls: the device list, the type, the access point and its name. The
    // waits can add up accordingly.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments) const {
        auto message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(arguments);
        return bus_.call(message, QDBus::Block, callTimeout_);
    }

    std::optional<QVariant> property(const QString& path, const QString& interface, const QString& name) const {
        const auto reply = call(path, kPropertiesInterface, QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("v")) return std::nullopt;
        // Get wraps the property in a D-Bus variant, so the value is unpacked from QDBusVariant
        // before its own type can be checked.
        return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    }

    // None means the list could not be read, which is different from a list without devices.
    std::optional<QList<QDBusObjectPath>> devices() const {
        const auto reply = call(kManagerPath, kManagerInterface, QStringLiteral("GetDevices"), {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("ao")) return std::nullopt;
        return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first());
    }

    bool isWiFi(const QString& path) const {
        // An empty optional does not equal 2, so a device whose type cannot be read counts as not
        // being Wi-Fi.
        return valueOf<uint>(property(path, kDeviceInterface, QStringLiteral("DeviceType"))) == kDeviceTypeWiFi;
    }

    bool isFollowed(const QString& path) const {
        return std::any_of(followed_.begin(), followed_.end(), [&](const Device& d) { return d.path == path; });
    }

    // Follows every Wi-Fi device of the current list; false when the list cannot be read or a
    // device's signals cannot be followed.
    bool followWiFiDevices() {
        const auto paths = devices();
        if (!paths) return false;
        for (const auto& path : *paths) {
            // The order saves bus traffic: a followed device is not asked for its type again, and
            // only Wi-Fi devices are subscribed to.
            if (!isFollowed(path.path()) && isWiFi(path.path()) && !follow(path.path())) return false;
        }
        return true;
    }

    // The subscription decides success. The interface name serves only interfaces(), so a device
    // without a readable one is followed all the same.
    bool follow(const QString& path) {
        if (!bus_.connect(kService, path, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                          SLOT(devicePropertiesChanged(QDBusMessage))))
            return false;
        const auto name = valueOf<QString>(property(path, kDeviceInterface, QStringLiteral("Interface")));
        followed_.push_back({path, name ? name->toStdString() : std::string()});
        return true;
    }

    void unfollow(const QString& path) {
        bus_.disconnect(kService, path, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                        SLOT(devicePropertiesChanged(QDBusMessage)));
        followed_.erase(std::remove_if(followed_.begin(), followed_.end(), [&](const Device& d) { return d.path == path; }),
                        followed_.end());
    }

    // The path from a signal that carries exactly one object path. The signature check ensures
    // that there is a first argument to read.
    static std::optional<QString> onlyObjectPath(const QDBusMessage& message) {
        if (message.signature() != QLatin1String("o")) return std::nullopt;
        return message.arguments().first().value<QDBusObjectPath>().path();
    }

    // Reads the name from the bus instead of taking it from the signal, so handlers get the state
    // at this moment, or none when no name is found. It blocks the thread that received the signal
    // while it reads.
    void report() { handlers_.deliver(ssid()); }

    // Belongs to the NetworkManagerWiFiSource that owns this receiver, which adds and removes
    // handlers directly.
    WiFiChangeHandlers& handlers_;
    const std::string busAddress_;
    const int callTimeout_;
    QString connectionName_;
    // A placeholder without a connection until ensureConnected assigns a real one; attempted_
    // tells the two apart.
    QDBusConnection bus_{QString()};
    bool attempted_ = false;
    bool watching_ = false;
    bool managerSignals_ = false;
    std::vector<Device> followed_;
    std::unique_ptr<QDBusServiceWatcher> serviceWatcher_;
};

// Does not touch the bus yet, so construction neither blocks nor fails when no bus is there.
NetworkManagerWiFiSource::NetworkManagerWiFiSource(const std::string& busAddress, std::chrono::milliseconds callTimeout)
    : receiver_(std::make_unique<Receiver>(handlers_, busAddress, callTimeout)) {}

// Defined here because Receiver is complete only in this file, and unique_ptr needs the complete
// type to delete it.
NetworkManagerWiFiSource::~NetworkManagerWiFiSource() = default;

std::optional<std::string> NetworkManagerWiFiSource::ssid() const { return receiver_->ssid(); }

// The handler is kept only when watching works. On failure the id is 0, the error says why, and
// the handler is dropped.
WiFiNetworkSource::WatchResult NetworkManagerWiFiSource::addChangeHandler(Handler handler) {
    if (const auto error = receiver_->startWatching()) return {0, error};
    return {handlers_.add(std::move(handler)), std::nullopt};
}

// Changes the handler list alone; the bus subscriptions stay, so a handler added later finds the
// watch running.
void NetworkManagerWiFiSource::removeChangeHandler(HandlerId id) { handlers_.remove(id); }

std::vector<std::string> NetworkManagerWiFiSource::watchedInterfaces() const { return receiver_->interfaces(); }

}  // namespace platform::wifi

#include "NetworkManagerWiFiSource.moc"
