// orbis-demo-dns: the demo gateway's resolver, one UDP socket on port 53 of every address of the
// namespace it runs in (the OpenVPN servers' pushed DNS addresses and the threat-blocking ones).
//
//   orbis-demo-dns NAME=IPV4...
//
// It answers A questions for the names it was given (case does not matter) with their address;
// any other question of those names (AAAA, …) with no records, and every other name with
// NXDOMAIN, at once, so that a lookup through it never waits. It forwards nothing. Malformed
// packets are dropped. Runs until it is signalled.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct Question {
    std::string name;
    std::uint16_t type = 0, klass = 0;
    std::size_t end = 0;  // offset just past the question
};

// The first question of a query (no compression in questions); none when malformed.
std::optional<Question> parseQuestion(const unsigned char* packet, std::size_t size) {
    if (size < 12) return std::nullopt;
    const unsigned flags = (packet[2] << 8) | packet[3];
    const unsigned questions = (packet[4] << 8) | packet[5];
    if ((flags & 0x8000) != 0 || questions != 1) return std::nullopt;  // a response, or not one question
    Question q;
    std::size_t at = 12;
    for (;;) {
        if (at >= size) return std::nullopt;
        const unsigned length = packet[at++];
        if (length == 0) break;
        if (length > 63 || at + length > size || q.name.size() + length + 1 > 253) return std::nullopt;
        if (!q.name.empty()) q.name += '.';
        q.name.append(reinterpret_cast<const char*>(packet + at), length);
        at += length;
    }
    if (at + 4 > size) return std::nullopt;
    q.type = static_cast<std::uint16_t>((packet[at] << 8) | packet[at + 1]);
    q.klass = static_cast<std::uint16_t>((packet[at + 2] << 8) | packet[at + 3]);
    q.end = at + 4;
    return q;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, in_addr> names;
    for (int i = 1; i < argc; ++i) {
        const std::string entry = argv[i];
        const auto eq = entry.find('=');
        in_addr address{};
        if (eq == std::string::npos || eq == 0 || ::inet_pton(AF_INET, entry.c_str() + eq + 1, &address) != 1) {
            std::cerr << "usage: orbis-demo-dns NAME=IPV4...\n";
            return 2;
        }
        names[lower(entry.substr(0, eq))] = address;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(53);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Each answer leaves from the address its question was sent to (a resolver drops answers from
    // any other): IP_PKTINFO tells it, and sets it on the answer.
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        std::cerr << "orbis-demo-dns: cannot listen on UDP port 53: " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cout << "orbis-demo-dns: answering on UDP port 53 for";
    for (const auto& [name, address] : names) {
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        std::cout << " " << name << "=" << text;
    }
    std::cout << std::endl;

    std::array<unsigned char, 512> packet{};
    for (;;) {
        sockaddr_in from{};
        iovec in{packet.data(), packet.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &in;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &message, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        std::optional<in_addr> to;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                to = info.ipi_addr;
            }
        }
        if (!to) continue;
        const auto question = parseQuestion(packet.data(), static_cast<std::size_t>(n));
        if (!question) continue;
        const auto found = names.find(lower(question->name));
        const bool answer = found != names.end() && question->type == 1 && question->klass == 1;
        // The header and the question as asked, then at most one answer pointing at the question's name.
        std::vector<unsigned char> reply(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(question->end));
        const bool recursionDesired = (packet[2] & 0x01) != 0;
        reply[2] = static_cast<unsigned char>(0x84 | (recursionDesired ? 0x01 : 0x00));  // response, authoritative
        reply[3] = static_cast<unsigned char>(0x80 | (found == names.end() ? 3 : 0));    // recursion available; NXDOMAIN
        reply[6] = 0;
        reply[7] = answer ? 1 : 0;
        for (int i = 8; i < 12; ++i) reply[i] = 0;
        if (answer) {
            const unsigned char record[] = {0xc0, 0x0c, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3c, 0x00, 0x04};
            reply.insert(reply.end(), std::begin(record), std::end(record));
            const auto* bytes = reinterpret_cast<const unsigned char*>(&found->second.s_addr);
            reply.insert(reply.end(), bytes, bytes + 4);
        }
        iovec out{reply.data(), reply.size()};
        alignas(cmsghdr) char sourceControl[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr answerMessage{};
        answerMessage.msg_name = &from;
        answerMessage.msg_namelen = sizeof from;
        answerMessage.msg_iov = &out;
        answerMessage.msg_iovlen = 1;
        answerMessage.msg_control = sourceControl;
        answerMessage.msg_controllen = sizeof sourceControl;
        cmsghdr* source = CMSG_FIRSTHDR(&answerMessage);
        source->cmsg_level = IPPROTO_IP;
        source->cmsg_type = IP_PKTINFO;
        source->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst = *to;
        std::memcpy(CMSG_DATA(source), &info, sizeof info);
        ::sendmsg(fd, &answerMessage, 0);
    }
}
