#include "systemconfiguration/ResolvedDnsConfigurator.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include "paths/StandardPaths.h"

namespace platform::systemconfiguration {
namespace {

const char* const kService = "org.freedesktop.resolve1";
const char* const kPath = "/org/freedesktop/resolve1";
const char* const kManager = "org.freedesktop.resolve1.Manager";

struct LinkAddress {
    int family = 0;
    QByteArray address;
};
struct LinkDomain {
    QString domain;
    bool routingOnly = false;
};

QDBusArgument& operator<<(QDBusArgument& arg, const LinkAddress& a) {
    arg.beginStructure();
    arg << a.family << a.address;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, LinkAddress& a) {
    arg.beginStructure();
    arg >> a.family >> a.address;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const LinkDomain& d) {
    arg.beginStructure();
    arg << d.domain << d.routingOnly;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, LinkDomain& d) {
    arg.beginStructure();
    arg >> d.domain >> d.routingOnly;
    arg.endStructure();
    return arg;
}

}  // namespace
}  // namespace platform::systemconfiguration

Q_DECLARE_METATYPE(platform::systemconfiguration::LinkAddress)
Q_DECLARE_METATYPE(platform::systemconfiguration::LinkDomain)

namespace platform::systemconfiguration {
namespace {

void registerTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<LinkAddress>();
        qDBusRegisterMetaType<QList<LinkAddress>>();
        qDBusRegisterMetaType<LinkDomain>();
        qDBusRegisterMetaType<QList<LinkDomain>>();
        return true;
    }();
    (void)once;
}

QDBusConnection connect(const std::string& busAddress) {
    if (busAddress.empty()) return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(QString::fromStdString(busAddress),
                                         QStringLiteral("orbis-resolved"));
}

bool call(QDBusConnection& bus, const char* method, const QList<QVariant>& arguments, std::string& error) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kManager, method);
    message.setArguments(arguments);
    QDBusMessage reply = bus.call(message, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    error = std::string(method) + " failed: " + reply.errorName().toStdString() + " " +
            reply.errorMessage().left(200).toStdString();
    return false;
}

}  // namespace

bool isInterfaceName(const std::string& name) {
    return !name.empty() && name.size() <= 15 && name != "." && name != ".." && hasOnlyNameCharacters(name);
}

ResolvedDnsConfigurator::ResolvedDnsConfigurator(std::string tunnelInterface, FileSystemRoot fileSystem,
                                                 std::filesystem::path stateDirectory, std::string busAddress)
    : tunnelInterface_(std::move(tunnelInterface)),
      fs_(std::move(fileSystem)),
      stateDirectory_(std::move(stateDirectory)),
      busAddress_(std::move(busAddress)) {}

std::filesystem::path ResolvedDnsConfigurator::linkRecord(const std::string& owner) const {
    return stateDirectory_ / ("resolved-link." + owner);
}

std::optional<ResolverConfig> ResolvedDnsConfigurator::current() {
    return readResolvConf(fs_);
}

bool ResolvedDnsConfigurator::applyOverride(const std::string& owner, const ResolverConfig& config,
                                            std::string& error) {
    if (!checkOverride(owner, config, error)) return false;
    if (!isInterfaceName(tunnelInterface_)) {
        error = "no tunnel interface to put the DNS servers on";
        return false;
    }
    int index = static_cast<int>(::if_nametoindex(tunnelInterface_.c_str()));
    if (index == 0) {
        error = "the tunnel interface " + tunnelInterface_ + " does not exist";
        return false;
    }
    registerTypes();
    QList<LinkAddress> addresses;
    for (const auto& server : config.servers) {
        unsigned char bytes[16];
        if (::inet_pton(AF_INET, server.c_str(), bytes) == 1) {
            addresses.append({AF_INET, QByteArray(reinterpret_cast<const char*>(bytes), 4)});
        } else if (::inet_pton(AF_INET6, server.c_str(), bytes) == 1) {
            addresses.append({AF_INET6, QByteArray(reinterpret_cast<const char*>(bytes), 16)});
        }
    }
    QList<LinkDomain> domains;
    for (const auto& d : config.searchDomains) domains.append({QString::fromStdString(d), false});
    domains.append({QStringLiteral("."), true});

    if (!paths::writeFileAtomically(linkRecord(owner), tunnelInterface_, 0600, &error)) return false;
    QDBusConnection bus = connect(busAddress_);
    if (!bus.isConnected()) {
        error = "cannot reach systemd-resolved: " + bus.lastError().message().toStdString();
        return false;
    }
    bool ok = call(bus, "SetLinkDNS", {index, QVariant::fromValue(addresses)}, error) &&
              call(bus, "SetLinkDomains", {index, QVariant::fromValue(domains)}, error) &&
              call(bus, "SetLinkDefaultRoute", {index, true}, error);
    if (!ok) {
        std::string ignored;
        call(bus, "RevertLink", {index}, ignored);
    }
    return ok;
}

bool ResolvedDnsConfigurator::clearOverride(const std::string& owner, std::string& error) {
    if (!checkOwner(owner, error)) return false;
    std::string link = paths::readFile(linkRecord(owner)).value_or("");
    if (!isInterfaceName(link)) return true;  // no override of this owner on record
    int index = static_cast<int>(::if_nametoindex(link.c_str()));
    bool ok = true;
    // A link that is gone took its DNS settings with it.
    if (index != 0) {
        QDBusConnection bus = connect(busAddress_);
        ok = bus.isConnected() && call(bus, "RevertLink", {index}, error);
        if (!bus.isConnected()) error = "cannot reach systemd-resolved";
    }
    if (ok) {
        std::error_code ec;
        std::filesystem::remove(linkRecord(owner), ec);
    }
    return ok;
}

}  // namespace platform::systemconfiguration
