/*
 * Tells reachability by asking the kernel for its routes and looking for a usable default one. A
 * long-lived socket subscribed to link, address and route changes only wakes the monitor: the
 * notifier calls drain(), which throws the messages away, and evaluate() then asks again over a
 * short-lived socket, stores the answer and calls the listener. Nothing is locked, so all of this
 * relies on staying on one thread.
 */
#include "network/RouteReachabilityMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>

namespace platform::network {

namespace {

// Sole owner of a file descriptor, with -1 for none. A moved-from object holds -1, so each
// descriptor is closed once.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        // Without this check a self-move would close the descriptor it is meant to keep.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Socket() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// How long a route dump may take before it counts as failed.
constexpr int kDumpTimeoutSeconds = 2;

// Binding with a group mask subscribes to those multicast groups; 0 subscribes to none, so a dump
// is not mixed with change messages. The port id stays 0, which lets the kernel pick a free one
// for each socket. On failure the local object closes the descriptor.
Socket openRouteSocket(int flags, unsigned groups) {
    Socket socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | flags, NETLINK_ROUTE));
    if (!socket.valid()) return {};
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return socket;
}

// Whether one RTM_NEWROUTE message describes a default route that carries traffic.
bool isUsableDefaultRoute(const nlmsghdr* header) {
    // The message must be long enough for an rtmsg before its fields are read.
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    // A destination prefix of length 0 matches every address. The type check leaves out default
    // routes that reject or discard traffic.
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return false;
    if ((route->rtm_flags & (RTNH_F_LINKDOWN | RTNH_F_DEAD)) != 0) return false;
    // This field has only 8 bits, so a table such as 1000 does not fit; RTA_TABLE, when present,
    // carries the full number and wins.
    unsigned table = route->rtm_table;
    bool hasPath = false;
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        switch (attribute->rta_type) {
            case RTA_TABLE:
                if (RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
                    std::uint32_t value = 0;
                    std::memcpy(&value, RTA_DATA(attribute), sizeof value);
                    table = value;
                }
                break;
            // One of these is enough: a route over several next hops lists them in RTA_MULTIPATH
            // instead of a single interface or gateway.
            case RTA_OIF:
            case RTA_GATEWAY:
            case RTA_MULTIPATH:
                hasPath = true;
                break;
            default:
                break;
        }
    }
    return table == RT_TABLE_MAIN && hasPath;
}

}  // namespace

std::optional<bool> RouteReachabilityMonitor::hasDefaultRoute() {
    Socket socket = openRouteSocket(0, 0);
    if (!socket.valid()) return std::nullopt;
    // Keeps a silent kernel from blocking the calling thread for good. The limit applies to each
    // recv, not to the whole dump; when it expires, recv fails and the result is none.
    timeval timeout{kDumpTimeoutSeconds, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return std::nullopt;

    bool found = false;
    // Aligned because the bytes are read in place as nlmsghdr.
    alignas(nlmsghdr) std::array<char, 32768> buffer{};
    for (;;) {
        const ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (received == 0) return std::nullopt;
        int length = static_cast<int>(received);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_seq != request.header.nlmsg_seq) continue;
            // The answer is given only at the end of the dump. A default route seen earlier does
            // not count if a later part fails.
            if (header->nlmsg_type == NLMSG_DONE) return found;
            if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (header->nlmsg_type == RTM_NEWROUTE && isUsableDefaultRoute(header)) found = true;
        }
    }
}

// The notifier is declared after the socket so that it is destroyed first, while the descriptor it
// watches is still open.
struct RouteReachabilityMonitor::Private {
    Listener listener;
    Reachability current = Reachability::unknown;
    Socket events;
    std::unique_ptr<QSocketNotifier> notifier;

    void evaluate() {
        const auto route = hasDefaultRoute();
        // A failed dump gives unknown, not notReachable, since it says nothing about the routes.
        current = !route ? Reachability::unknown : *route ? Reachability::reachable : Reachability::notReachable;
        if (listener) {
            auto copy = listener;  // the listener may replace itself
            copy(current);
        }
    }

    // Empties the socket before evaluating, so three waiting messages cause one dump and one
    // report, and the notifier does not fire again for them.
    void drain() {
        std::array<char, 8192> buffer{};
        for (;;) {
            const ssize_t received = ::recv(events.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (received > 0) continue;
            // ENOBUFS: the kernel dropped messages; the dump that follows sees the table as it is.
            if (received < 0 && (errno == EINTR || errno == ENOBUFS)) continue;
            break;
        }
        evaluate();
    }
};

RouteReachabilityMonitor::RouteReachabilityMonitor() : d_(std::make_unique<Private>()) {}

RouteReachabilityMonitor::~RouteReachabilityMonitor() = default;

void RouteReachabilityMonitor::setListener(Listener listener) { d_->listener = std::move(listener); }

bool RouteReachabilityMonitor::startListening() {
    if (d_->notifier) return true;
    // Links and addresses too: IPv4 routes that go with a link are removed without a route message.
    Socket events = openRouteSocket(SOCK_NONBLOCK, RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                                                       RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
    // Tests whether the dump gave an answer, not what it was: a machine without a default route
    // still starts the watch.
    if (!events.valid() || !hasDefaultRoute()) return false;
    d_->events = std::move(events);
    d_->notifier = std::make_unique<QSocketNotifier>(d_->events.get(), QSocketNotifier::Read);
    Private* d = d_.get();
    QObject::connect(d_->notifier.get(), &QSocketNotifier::activated, d_->notifier.get(), [d] { d->drain(); });
    // Until this queued call runs, reachability() still says unknown, although a dump has already
    // succeeded.
    QMetaObject::invokeMethod(d_->notifier.get(), [d] { d->evaluate(); }, Qt::QueuedConnection);
    return true;
}

Reachability RouteReachabilityMonitor::reachability() const { return d_->current; }

const char* toString(Reachability reachability) {
    switch (reachability) {
        case Reachability::reachable:
            return "reachable";
        case Reachability::notReachable:
            return "notReachable";
        case Reachability::unknown:
            break;
    }
    return "unknown";
}

}  // namespace platform::network
