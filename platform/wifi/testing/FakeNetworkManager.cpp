/*
 * Plays the NetworkManager service on a private bus, from state that the test changes while
 * clients read it. Setters update the Tree under its mutex and then send the matching signal
 * through Private::send; D-Bus calls reach Tree::handleMessage on a second thread, which answers
 * from the same state under the same mutex. Two connections share the bus: the main one serves the
 * objects and can own the service name, while the impostor only sends signals. The constructor
 * registers the objects before it takes the name, and the destructor closes the connections before
 * it stops the thread.
 */
#include "wifi/testing/FakeNetworkManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "wifi/testing/PrivateSystemBus.h"

namespace platform::wifi::testing {

namespace {
const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kManagerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDeviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The object tree under /org/freedesktop/NetworkManager. Called on its own thread; every member is
// guarded by the mutex.
class Tree final : public QDBusVirtualObject {
public:
    struct Device {
        QString path;
        QString interface;
        uint type = 0;
        // The path "/" stands for no access point, as D-Bus has no null object path.
        QString activeAccessPoint = QStringLiteral("/");
    };

    QString introspect(const QString&) const override { return {}; }

    // Returns true on every path because each message has been answered here, if only with an
    // error; a client's blocking call then need not run into its time-out.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        std::lock_guard lock(mutex);
        const auto args = message.arguments();
        if (message.path() == kManagerPath && message.member() == QLatin1String("GetDevices")) {
            // Counted before the readable check, so refused reads count too.
            ++deviceListReads;
            if (!readable) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                         QStringLiteral("device list refused by the test")));
                return true;
            }
            QList<QDBusObjectPath> paths;
            for (const auto& device : devices) paths.append(QDBusObjectPath(device.path));
            connection.send(message.createReply(QVariant::fromValue(paths)));
            return true;
        }
        // The signature check comes first so that args[0] and args[1] are known to exist and to be
        // strings.
        if (message.interface() == kPropertiesInterface && message.member() == QLatin1String("Get") &&
            message.signature() == QLatin1String("ss")) {
            // An unknown path or interface yields an empty map, so Get answers UnknownProperty for
            // it, while GetAll below answers with the empty map.
            const auto all = properties(message.path(), args[0].toString());
            if (!all.contains(args[1].toString())) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                                         QStringLiteral("no such property")));
            } else {
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(args[1].toString())))));
            }
            return true;
        }
        if (message.interface() == kPropertiesInterface && message.member() == QLatin1String("GetAll") &&
            message.signature() == QLatin1String("s")) {
            connection.send(message.createReply(QVariant(properties(message.path(), args[0].toString()))));
            return true;
        }
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("not served by the stand-in")));
        return true;
    }

    // The caller must hold the mutex and drop the pointer before releasing it, since adding or
    // erasing a device can move the elements of the vector.
    Device* device(const QString& path) {
        for (auto& device : devices)
            if (device.path == path) return &device;
        return nullptr;
    }

    std::mutex mutex;
    std::vector<Device> devices;
    std::map<QString, QByteArray> accessPoints;
    bool readable = true;
    int deviceListReads = 0;
    // The two path counters only go up, so the path of a removed device is not given to a later
    // one.
    int lastDevice = 0;
    int lastAccessPoint = 0;

private:
    // Called from handleMessage with the mutex already held; locking it again here would deadlock,
    // as std::mutex is not recursive.
    QVariantMap properties(const QString& path, const QString& interface) {
        QVariantMap values;
        if (const auto* d = device(path)) {
            if (interface == kDeviceInterface) {
                // The C++ type decides the D-Bus type: uint travels as "u", and the QByteArray of
                // an SSID below as "ay", which keeps bytes that are not UTF-8 intact.
                values.insert(QStringLiteral("DeviceType"), QVariant::fromValue(d->type));
                values.insert(QStringLiteral("Interface"), d->interface);
            } else if (interface == kWirelessInterface && d->type == FakeNetworkManager::kWiFi) {
                values.insert(QStringLiteral("ActiveAccessPoint"),
                              QVariant::fromValue(QDBusObjectPath(d->activeAccessPoint)));
            }
        } else if (auto it = accessPoints.find(path); it != accessPoints.end() && interface == kAccessPointInterface) {
            values.insert(QStringLiteral("Ssid"), it->second);
        }
        return values;
    }
};
}  // namespace

struct FakeNetworkManager::Private {
    // Members are destroyed in reverse order, so the daemon, declared first, outlives the tree and
    // the thread.
    PrivateSystemBus bus;
    Tree tree;
    QThread thread;
    QString name;
    QString impostorName;

    // Looks up the connection that the constructor opened under this name; it opens no new one.
    QDBusConnection connection() const { return QDBusConnection(name); }

    // Sends a signal from the stand-in (or another connection) and waits until the daemon has
    // routed it: the daemon handles one connection's messages in order.
    void send(QDBusMessage message, bool asImpostor = false) {
        QDBusConnection sender(asImpostor ? impostorName : name);
        if (!sender.send(message)) throw std::runtime_error("cannot send " + message.member().toStdString());
        // A blocking question to the daemon on the same connection, used for its round trip. Only
        // whether an answer came matters, not what it says.
        if (!sender.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).isValid())
            throw std::runtime_error("the private bus does not answer");
    }

    void propertiesChanged(const QString& path, const QVariantMap& changed, bool asImpostor = false) {
        auto message = QDBusMessage::createSignal(path, kPropertiesInterface, QStringLiteral("PropertiesChanged"));
        // The arguments follow the standard signal: the interface, the changed values, and the
        // names of invalidated properties, here none.
        message << kWirelessInterface << QVariant(changed) << QStringList();
        send(message, asImpostor);
    }
};

FakeNetworkManager::FakeNetworkManager(bool ownName) : d_(std::make_unique<Private>()) {
    // Qt keeps connections by name for the whole process, so each instance needs its own names;
    // the first gets fake-networkmanager-1.
    static std::atomic<int> counter{0};
    const int n = ++counter;
    d_->name = QStringLiteral("fake-networkmanager-%1").arg(n);
    d_->impostorName = QStringLiteral("fake-networkmanager-impostor-%1").arg(n);
    const auto address = QString::fromStdString(d_->bus.address());
    auto bus = QDBusConnection::connectToBus(address, d_->name);
    auto impostor = QDBusConnection::connectToBus(address, d_->impostorName);
    if (!bus.isConnected() || !impostor.isConnected()) throw std::runtime_error("cannot connect to the private bus");
    // The move precedes the registration, so calls are handled on the new thread from the first
    // one on. A client blocking the test's thread would otherwise wait for an answer that this
    // same thread had to give.
    d_->tree.moveToThread(&d_->thread);
    d_->thread.start();
    // SubPath lets the one object answer for the device and access point paths below the manager,
    // which are never registered singly.
    if (!bus.registerVirtualObject(kManagerPath, &d_->tree, QDBusConnection::SubPath))
        throw std::runtime_error("cannot serve " + kManagerPath.toStdString());
    if (ownName) joinBus();
}

FakeNetworkManager::~FakeNetworkManager() {
    QDBusConnection(d_->name).unregisterObject(kManagerPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(d_->name);
    QDBusConnection::disconnectFromBus(d_->impostorName);
    // The thread has to finish before d_ goes, because destroying a QThread that still runs aborts
    // the program.
    d_->thread.quit();
    d_->thread.wait();
}

const std::string& FakeNetworkManager::address() const { return d_->bus.address(); }

std::string FakeNetworkManager::addDevice(const std::string& interfaceName, std::uint32_t type) {
    QString path;
    {
        // The state changes before the signal goes out, so a client that reads on DeviceAdded
        // finds the device. The lock ends with this block and is not held while send() waits.
        std::lock_guard lock(d_->tree.mutex);
        path = QStringLiteral("/org/freedesktop/NetworkManager/Devices/%1").arg(++d_->tree.lastDevice);
        d_->tree.devices.push_back({path, QString::fromStdString(interfaceName), type, QStringLiteral("/")});
    }
    auto message = QDBusMessage::createSignal(kManagerPath, kManagerInterface, QStringLiteral("DeviceAdded"));
    message << QVariant::fromValue(QDBusObjectPath(path));
    d_->send(message);
    return path.toStdString();
}

void FakeNetworkManager::removeDevice(const std::string& devicePath) {
    const auto path = QString::fromStdString(devicePath);
    {
        std::lock_guard lock(d_->tree.mutex);
        std::erase_if(d_->tree.devices, [&](const Tree::Device& d) { return d.path == path; });
    }
    auto message = QDBusMessage::createSignal(kManagerPath, kManagerInterface, QStringLiteral("DeviceRemoved"));
    message << QVariant::fromValue(QDBusObjectPath(path));
    d_->send(message);
}

void FakeNetworkManager::setActiveAccessPoint(const std::string& devicePath, const std::optional<std::string>& ssid) {
    const auto path = QString::fromStdString(devicePath);
    QString accessPoint = QStringLiteral("/");
    {
        std::lock_guard lock(d_->tree.mutex);
        auto* device = d_->tree.device(path);
        if (device == nullptr) throw std::runtime_error("no device " + devicePath);
        if (ssid) {
            // Each association gets a fresh path, even for a repeated or empty name: the first is
            // AccessPoint/1, the next AccessPoint/2. Earlier access points stay in the map and
            // remain readable.
            accessPoint = QStringLiteral("/org/freedesktop/NetworkManager/AccessPoint/%1").arg(++d_->tree.lastAccessPoint);
            d_->tree.accessPoints[accessPoint] = QByteArray(ssid->data(), static_cast<qsizetype>(ssid->size()));
        }
        device->activeAccessPoint = accessPoint;
    }
    d_->propertiesChanged(path, {{QStringLiteral("ActiveAccessPoint"), QVariant::fromValue(QDBusObjectPath(accessPoint))}});
}

void FakeNetworkManager::finishScan(const std::string& devicePath) {
    // Uses the same signal and interface as a network change, so a listener can tell them apart
    // only by the property name.
    d_->propertiesChanged(QString::fromStdString(devicePath), {{QStringLiteral("LastScan"), QVariant::fromValue(qint64(1234))}});
}

// Leaves the tree untouched, so a client that reads after this signal still gets the real access
// point.
void FakeNetworkManager::sendImpostorChange(const std::string& devicePath) {
    d_->propertiesChanged(QString::fromStdString(devicePath),
                          {{QStringLiteral("ActiveAccessPoint"),
                            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/NetworkManager/AccessPoint/999")))}},
                          /*asImpostor=*/true);
}

void FakeNetworkManager::setDeviceListReadable(bool readable) {
    std::lock_guard lock(d_->tree.mutex);
    d_->tree.readable = readable;
}

void FakeNetworkManager::leaveBus() {
    // Releases only the name: the connection stays open and the objects stay registered, so
    // joinBus() needs nothing but the name again.
    if (!d_->connection().unregisterService(kService)) throw std::runtime_error("cannot release " + kService.toStdString());
}

void FakeNetworkManager::joinBus() {
    if (!d_->connection().registerService(kService)) throw std::runtime_error("cannot own " + kService.toStdString());
}

int FakeNetworkManager::deviceListReads() const {
    // The count is written on the tree's thread, hence the lock for a plain read.
    std::lock_guard lock(d_->tree.mutex);
    return d_->tree.deviceListReads;
}

}  // namespace platform::wifi::testing
