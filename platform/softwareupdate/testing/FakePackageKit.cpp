/*
 * Answers PackageKit calls on a private bus from one virtual object that covers the whole path
 * tree. CreateTransaction hands out a path, and a later call on that path is recorded, answered,
 * and then followed by its Package signals and Finished; SetHints and a held update stop after the
 * answer. The object runs on its own thread while tests set up data and read calls from theirs, so
 * both sides go through the mutex in Tree. A held update waits in a list until finishHeldUpdates()
 * sends its Finished.
 */
#include "softwareupdate/testing/FakePackageKit.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>

#include "wifi/testing/PrivateSystemBus.h"

namespace platform::softwareupdate::testing {

namespace {
const QString kService = QStringLiteral("org.freedesktop.PackageKit");
const QString kPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kInterface = QStringLiteral("org.freedesktop.PackageKit");
const QString kTransactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");
constexpr uint kExitSuccess = 1;

std::vector<std::string> strings(const QVariant& value) {
    std::vector<std::string> out;
    for (const auto& s : value.toStringList()) out.push_back(s.toStdString());
    return out;
}

// Every object under "/": the manager and its transactions. Called on its own thread; every member
// is guarded by the mutex.
class Tree final : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }

    // Returning true tells Qt that the message has been answered; false would make Qt reply with
    // an error of its own. The lock is held until the signals are sent, so a test that finds a
    // call in calls() knows that its reply and signals have already gone out.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        std::lock_guard lock(mutex);
        const auto args = message.arguments();
        const auto method = message.member();
        FakePackageKit::Call call{method.toStdString(), message.path().toStdString(), 0, {}};
        if (message.path() == kPath && message.interface() == kInterface &&
            method == QLatin1String("CreateTransaction")) {
            // Counting up gives a new path each time ("/1_fake", then "/2_fake"), which is how a
            // client tells the signals of one transaction from those of another.
            const auto path = QStringLiteral("/%1_fake").arg(++lastTransaction);
            transactions.push_back(path);
            calls.push_back(call);
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
            return true;
        }
        // Paths are not taken off the list when a transaction finishes. A call on an unknown path
        // or interface gets an error and is not recorded.
        if (message.interface() != kTransactionInterface ||
            std::find(transactions.begin(), transactions.end(), message.path()) == transactions.end()) {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                         QStringLiteral("not served by the stand-in")));
            return true;
        }
        std::vector<std::pair<uint, QString>> packages;
        bool finish = true;
        // The signature is compared before the arguments are read: "as" guarantees args[0], and
        // "tas" guarantees args[0] and args[1].
        if (method == QLatin1String("SetHints") && message.signature() == QLatin1String("as")) {
            call.arguments = strings(args[0]);
        } else if (method == QLatin1String("SearchFiles") && message.signature() == QLatin1String("tas")) {
            call.bits = args[0].toULongLong();
            call.arguments = strings(args[1]);
            // A file without an entry adds nothing, so a search for an unowned file still finishes
            // with success, just without a Package signal.
            for (const auto& file : call.arguments)
                if (auto it = installed.find(file); it != installed.end())
                    packages.push_back({FakePackageKit::kInfoInstalled, QString::fromStdString(it->second)});
        } else if (method == QLatin1String("GetUpdates") && message.signature() == QLatin1String("t")) {
            // The filter is recorded for the test to check but does not narrow the list.
            call.bits = args[0].toULongLong();
            for (const auto& [info, id] : updates) packages.push_back({info, QString::fromStdString(id)});
        } else if (method == QLatin1String("UpdatePackages") && message.signature() == QLatin1String("tas")) {
            call.bits = args[0].toULongLong();
            call.arguments = strings(args[1]);
            // A held update keeps its ids in the updates list, so GetUpdates goes on listing them
            // until finishHeldUpdates().
            if (hold) {
                finish = false;
                held.push_back({message.path(), call.arguments});
            } else {
                installUpdates(call.arguments);
            }
        } else {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                         QStringLiteral("not served by the stand-in")));
            return true;
        }
        calls.push_back(call);
        // The reply goes first, then the Package signals, then Finished, so a client has the
        // results before it is told that there are no more.
        connection.send(message.createReply());
        if (method == QLatin1String("SetHints") || !finish) return true;
        for (const auto& [info, id] : packages) {
            auto signal =
                QDBusMessage::createSignal(message.path(), kTransactionInterface, QStringLiteral("Package"));
            signal << info << id << QStringLiteral("a package");
            connection.send(signal);
        }
        connection.send(finished(message.path()));
        return true;
    }

    static QDBusMessage finished(const QString& path) {
        auto signal = QDBusMessage::createSignal(path, kTransactionInterface, QStringLiteral("Finished"));
        signal << kExitSuccess << uint(1);
        return signal;
    }

    // The caller holds the mutex. Whole ids are compared: installing
    // "talvion-orbis;1.0.1;amd64;debian" leaves an entry for 1.0.2 listed. The installed map is
    // not touched, so a later search still gives the old id.
    void installUpdates(const std::vector<std::string>& ids) {
        std::erase_if(updates, [&](const auto& update) {
            return std::find(ids.begin(), ids.end(), update.second) != ids.end();
        });
    }

    mutable std::mutex mutex;
    std::vector<FakePackageKit::Call> calls;
    std::vector<QString> transactions;
    std::map<std::string, std::string> installed;
    std::vector<std::pair<std::uint32_t, std::string>> updates;
    bool hold = false;
    std::vector<std::pair<QString, std::vector<std::string>>> held;
    int lastTransaction = 0;
};
}  // namespace

// Members are destroyed from the bottom up, so the bus outlives the object and the thread that use
// it.
struct FakePackageKit::Private {
    wifi::testing::PrivateSystemBus bus;
    Tree tree;
    QThread thread;
    QString name;
};

FakePackageKit::FakePackageKit(bool ownName) : d_(std::make_unique<Private>()) {
    static std::atomic<int> counter{0};
    d_->name = QStringLiteral("fake-packagekit-%1").arg(++counter);
    auto bus = QDBusConnection::connectToBus(QString::fromStdString(d_->bus.address()), d_->name);
    if (!bus.isConnected()) throw std::runtime_error("cannot connect to the private bus");
    // Registered before it moves: registering gives it a child, which a QObject can only be given
    // on its own thread; the move takes the child along.
    if (!bus.registerVirtualObject(QStringLiteral("/"), &d_->tree, QDBusConnection::SubPath))
        throw std::runtime_error("cannot serve PackageKit's objects");
    d_->tree.moveToThread(&d_->thread);
    d_->thread.start();
    // The name is taken last, so a client that sees PackageKit on the bus finds its objects
    // already served.
    if (ownName && !bus.registerService(kService))
        throw std::runtime_error("cannot own " + kService.toStdString());
}

FakePackageKit::~FakePackageKit() {
    // Messages are cut off before the thread is stopped. The wait is needed because destroying a
    // QThread that is still running aborts the program.
    QDBusConnection(d_->name).unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(d_->name);
    d_->thread.quit();
    d_->thread.wait();
}

const std::string& FakePackageKit::address() const {
    return d_->bus.address();
}

void FakePackageKit::addInstalledFile(const std::string& file, const std::string& packageId) {
    std::lock_guard lock(d_->tree.mutex);
    d_->tree.installed[file] = packageId;
}

void FakePackageKit::setUpdates(std::vector<std::pair<std::uint32_t, std::string>> updates) {
    std::lock_guard lock(d_->tree.mutex);
    d_->tree.updates = std::move(updates);
}

// Switching this off affects later calls only; updates already held still need
// finishHeldUpdates().
void FakePackageKit::holdUpdates(bool hold) {
    std::lock_guard lock(d_->tree.mutex);
    d_->tree.hold = hold;
}

void FakePackageKit::finishHeldUpdates() {
    std::vector<std::pair<QString, std::vector<std::string>>> held;
    {
        std::lock_guard lock(d_->tree.mutex);
        // The list is taken under the lock and the signals are sent after its release. The ids
        // leave the updates list first, so a client that asks GetUpdates on seeing Finished no
        // longer finds them.
        held = std::move(d_->tree.held);
        d_->tree.held.clear();
        for (const auto& [path, ids] : held) d_->tree.installUpdates(ids);
    }
    QDBusConnection bus(d_->name);
    for (const auto& [path, ids] : held)
        if (!bus.send(Tree::finished(path))) throw std::runtime_error("cannot send Finished");
}

std::vector<FakePackageKit::Call> FakePackageKit::calls() const {
    std::lock_guard lock(d_->tree.mutex);
    return d_->tree.calls;
}

// Filters the copy that calls() makes under the lock. Locking here as well would deadlock, as the
// mutex is not recursive.
std::vector<FakePackageKit::Call> FakePackageKit::calls(const std::string& method) const {
    auto all = calls();
    std::erase_if(all, [&](const Call& c) { return c.method != method; });
    return all;
}

}  // namespace platform::softwareupdate::testing
