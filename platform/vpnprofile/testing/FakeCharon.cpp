/*
 * Listens on a Unix socket with one accepting thread and gives each client a thread of its own,
 * which reads length-prefixed VICI packets and answers them in order. The script, the recorded
 * commands and the registrations are shared under mutex_, while writeMutex_ keeps a response and
 * an emitted event from mixing their bytes on one socket. The two locks are never held together.
 * One condition variable, changed_, wakes both the held answers and the callers of
 * waitForCommands().
 */
#include "vpnprofile/testing/FakeCharon.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <stdexcept>

namespace platform::vpnprofile::testing {
namespace {

// A stream socket may hand over 4 requested bytes as 1 and then 3, so this loops until n have
// come. False means the peer closed or the read failed; a signal only repeats the read.
bool readAll(int fd, char* into, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const auto got = ::recv(fd, into + done, n - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

FakeCharon::FakeCharon(std::filesystem::path socketPath) : path_(std::move(socketPath)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto p = path_.string();
    // Room is needed for the closing zero too, so a path of exactly sizeof(addr.sun_path) bytes is
    // refused.
    if (p.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long");
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        throw std::runtime_error("cannot listen at " + p + ": " + std::strerror(errno));
    }
    // Started last, because acceptLoop() uses mutex_ and the lists, which are declared after
    // acceptor_ and so do not exist yet in the initializer list.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeCharon::~FakeCharon() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    // Joined first, so that nothing is added to the client lists while they are walked. The
    // clients are then shut down to end a blocked recv(), and closed only after their threads are
    // joined, so that no thread uses a descriptor number already given to something else.
    acceptor_.join();
    ::close(listenFd_);
    {
        std::lock_guard lock(mutex_);
        for (int fd : clientFds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : clients_) t.join();
    for (int fd : clientFds_) ::close(fd);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

void FakeCharon::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        clientFds_.push_back(fd);
        clients_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeCharon::serve(int fd) {
    auto send = [&](const vici::Packet& packet) {
        const auto bytes = vici::encodePacket(packet);
        std::lock_guard lock(writeMutex_);
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    };
    for (;;) {
        unsigned char header[4];
        if (!readAll(fd, reinterpret_cast<char*>(header), 4)) break;
        vici::Packet packet;
        try {
            std::string body(vici::packetLength(header), '\0');
            if (!readAll(fd, body.data(), body.size())) break;
            packet = vici::decodePacket(body);
        } catch (const vici::CodecError&) {
            break;
        }
        switch (packet.type) {
            case vici::PacketType::cmdRequest: {
                vici::Message answer;
                {
                    std::unique_lock lock(mutex_);
                    commands_.push_back({packet.name, packet.message});
                    changed_.notify_all();
                    // The command is already recorded, so a test can see it while its answer is
                    // held. The wait gives up mutex_ and blocks only this client's thread; emit()
                    // can still write to the same client. The answer is looked up afterwards, so
                    // one set during the hold counts.
                    changed_.wait(lock, [&] { return stopping_ || !held_.contains(packet.name); });
                    auto it = answers_.find(packet.name);
                    if (it != answers_.end()) {
                        answer = it->second;
                    } else {
                        answer.set("success", "yes");
                    }
                }
                send({vici::PacketType::cmdResponse, {}, answer});
                break;
            }
            case vici::PacketType::eventRegister: {
                {
                    std::lock_guard lock(mutex_);
                    // Entered before the confirm goes out, so a client that has the confirm cannot
                    // miss the next emit().
                    registrations_[fd].insert(packet.name);
                }
                send({vici::PacketType::eventConfirm, {}, {}});
                break;
            }
            case vici::PacketType::eventUnregister: {
                {
                    std::lock_guard lock(mutex_);
                    registrations_[fd].erase(packet.name);
                }
                send({vici::PacketType::eventConfirm, {}, {}});
                break;
            }
            default:
                break;
        }
    }
    std::lock_guard lock(mutex_);
    registrations_.erase(fd);
}

void FakeCharon::setAnswer(const std::string& command, vici::Message answer) {
    std::lock_guard lock(mutex_);
    answers_[command] = std::move(answer);
}

void FakeCharon::holdAnswer(const std::string& command) {
    std::lock_guard lock(mutex_);
    held_.insert(command);
}

void FakeCharon::releaseAnswer(const std::string& command) {
    {
        std::lock_guard lock(mutex_);
        held_.erase(command);
    }
    changed_.notify_all();
}

std::vector<FakeCharon::Command> FakeCharon::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> FakeCharon::commandNames() const {
    std::vector<std::string> names;
    for (const auto& c : commands()) names.push_back(c.name);
    return names;
}

void FakeCharon::clear() {
    std::lock_guard lock(mutex_);
    // Only the record is emptied: answers, holds and registrations stay, and waitForCommands()
    // counts from zero again.
    commands_.clear();
}

void FakeCharon::emit(const std::string& name, const vici::Message& message) {
    std::vector<int> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [fd, events] : registrations_) {
            if (events.count(name)) targets.push_back(fd);
        }
    }
    const auto bytes = vici::encodePacket({vici::PacketType::event, name, message});
    std::lock_guard lock(writeMutex_);
    for (int fd : targets) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

bool FakeCharon::waitForCommands(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return commands_.size() >= count; });
}

}  // namespace platform::vpnprofile::testing
