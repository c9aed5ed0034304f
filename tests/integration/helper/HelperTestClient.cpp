// A stand-in for the desktop application's side of the helper connection, for the integration
// test. It connects, asks for the helper's version first (as the application does), then runs the
// actions given on its command line in order and prints every message from the helper as a line:
//   version V | refused CODE | state N ID | ip ADDR | failedToConnect | error CODE MESSAGE | query N ID |
//   closed
// Actions:
//   connect CONFIG USER PASSWORD DNS   DNS is a comma list or "-"; the identifier is taken from
//                                      the "remote" line of CONFIG
//   wait-state N                       until a state message with N arrives (30 s at most)
//   wait-error                         until the connect is answered with an error
//   wait-ip                            until the tunnel address arrives
//   disconnect | query
//   date                               prints "date none" or "date set" (connectionConnectedDate)
//   deep-frame N                       on a second connection, a call whose arguments nest N
//                                      arrays deep; prints "deep-frame closed" when the helper
//                                      hangs up without an answer
//   fork-exec PROGRAM                  a child process runs PROGRAM on this connection's socket
//                                      (--fd) with the action "query"; prints "child-exit N"
//   wait-closed                        until the helper has closed this connection
// Options before the actions: --socket PATH, --setuid UID (drop root before connecting),
// --fd N (use the connected socket N instead of connecting; no version query first).
// Exit status: 0 done, 3 refused (closed before the version answer), 4 a wait timed out, 2 usage.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "OvpnBridgeKit/HelperInterface.h"
#include "ipc/Connection.h"

namespace HI = OvpnBridgeKit::HelperInterface;
using namespace std::chrono_literals;

namespace {
std::mutex gMutex;
std::condition_variable gCv;
std::vector<std::string> gLines;
bool gClosed = false;

void emit(const std::string& line) {
    {
        std::lock_guard lock(gMutex);
        gLines.push_back(line);
        std::cout << line << std::endl;
    }
    gCv.notify_all();
}

bool waitFor(const std::function<bool(const std::string&)>& match, std::size_t& from) {
    std::unique_lock lock(gMutex);
    return gCv.wait_for(lock, 30s, [&] {
        for (; from < gLines.size(); ++from) {
            if (match(gLines[from])) {
                ++from;
                return true;
            }
        }
        return gClosed;
    }) && !gClosed;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(item);
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string socket;
    int inheritedFd = -1;
    std::size_t i = 0;
    for (; i + 1 < args.size(); i += 2) {
        if (args[i] == "--socket") {
            socket = args[i + 1];
        } else if (args[i] == "--fd") {
            inheritedFd = std::stoi(args[i + 1]);
        } else if (args[i] == "--setuid") {
            const uid_t uid = static_cast<uid_t>(std::stoul(args[i + 1]));
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) return 2;
        } else {
            break;
        }
    }
    if (socket.empty()) return 2;

    std::shared_ptr<platform::ipc::Connection> c;
    try {
        if (inheritedFd >= 0) {
            ::fcntl(inheritedFd, F_SETFD, FD_CLOEXEC);
            auto peer = platform::ipc::PeerCredentials::fromSocket(inheritedFd);
            c = platform::ipc::Connection::adopt(platform::ipc::UniqueFd(inheritedFd), std::move(peer), {});
        } else {
            c = platform::ipc::Connection::connectTo(socket);
        }
    } catch (const std::exception& e) {
        std::cerr << "connect: " << e.what() << "\n";
        return 3;
    }
    auto iface = std::make_shared<platform::ipc::Interface>("OpenVPNHelperAppConnection");
    auto any = platform::ipc::Permission::anyCaller();
    iface->add(HI::App::kStateChanged, any, [](const platform::ipc::Call& call, const platform::ipc::Responder&) {
        emit("state " + std::to_string(call.args.at("state").get<long>()) + " " + call.args.at("identifier").get<std::string>());
    });
    iface->add(HI::App::kAssignIp, any, [](const platform::ipc::Call& call, const platform::ipc::Responder&) {
        emit("ip " + call.args.at("ip").get<std::string>());
    });
    iface->add(HI::App::kFailedToConnect, any, [](const auto&, const auto&) { emit("failedToConnect"); });
    iface->add(HI::App::kDataUsage, any, [](const auto&, const auto&) {});
    iface->add(HI::App::kRawOutput, any, [](const platform::ipc::Call& call, const platform::ipc::Responder&) {
        // Under the lines' lock and in one write, so openvpn's output never splits a line of ours
        // (both streams usually end in the same pipe).
        std::lock_guard lock(gMutex);
        std::cerr << (call.args.at("output").get<std::string>() + "\n") << std::flush;
    });
    c->setExportedInterface(iface);
    // All under the lock, the notification too: once the main thread sees gClosed, the connection's
    // thread touches none of the globals again, and main() may return (and exit destroy them).
    c->setInvalidationHandler([] {
        std::lock_guard lock(gMutex);
        gClosed = true;
        gLines.push_back("closed");
        std::cout << "closed" << std::endl;
        gCv.notify_all();
    });
    // Ends the program: the connection first, waiting until its last callback ran.
    auto end = [&c, inheritedFd](int code) {
        if (inheritedFd >= 0) {
            // The socket is shared with the parent: closing it here must not shut it down for both.
            std::cout.flush();
            ::_exit(code);
        }
        c->invalidate();
        std::unique_lock lock(gMutex);
        gCv.wait_for(lock, 30s, [] { return gClosed; });
        return code;
    };
    c->resume();

    std::size_t cursor = 0;
    if (inheritedFd < 0) {
        c->call(HI::Service::kHelperVersion, {}, [](const platform::ipc::Result& r) {
            if (!r.error) emit("version " + r.value.value("version", std::string()));
            // The helper's refusal notice, when it gave one, answers the pending call.
            if (r.error && r.error->code != platform::ipc::ErrorCode::connectionClosed) {
                emit("refused " + std::to_string(static_cast<int>(r.error->code)));
            }
        });
        if (!waitFor([](const std::string& l) { return l.rfind("version ", 0) == 0; }, cursor)) return end(3);
    }

    for (; i < args.size(); ++i) {
        const std::string& action = args[i];
        if (action == "connect" && i + 4 < args.size()) {
            const std::string config = args[i + 1];
            std::string line, identifier = "none";
            std::error_code ec;
            if (std::filesystem::is_regular_file(config, ec)) {  // never open a FIFO here
                std::ifstream in(config);
                while (std::getline(in, line)) {
                    if (line.rfind("remote ", 0) == 0) identifier = line.substr(7, line.find(' ', 7) - 7);
                }
            }
            nlohmann::json dns = nlohmann::json::array();
            if (args[i + 4] != "-") dns = split(args[i + 4]);
            c->call(HI::Service::kConnect,
                    {{"identifier", identifier}, {"resourcesPath", "/nonexistent/Bin"}, {"configPath", config},
                     {"dns", dns}, {"username", args[i + 2]}, {"password", args[i + 3]}},
                    [](const platform::ipc::Result& r) {
                        if (r.error) emit("error " + std::to_string(static_cast<int>(r.error->code)) + " " + r.error->message);
                    });
            i += 4;
        } else if (action == "wait-state" && i + 1 < args.size()) {
            const std::string prefix = "state " + args[++i] + " ";
            if (!waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, cursor)) return end(4);
        } else if (action == "wait-ip") {
            if (!waitFor([](const std::string& l) { return l.rfind("ip ", 0) == 0; }, cursor)) return end(4);
        } else if (action == "wait-error") {
            if (!waitFor([](const std::string& l) { return l.rfind("error ", 0) == 0; }, cursor)) return end(4);
        } else if (action == "date") {
            std::promise<std::string> answer;
            c->call(HI::Service::kConnectionConnectedDate, {}, [&](const platform::ipc::Result& r) {
                answer.set_value(r.error ? "error" : r.value.value("date", nlohmann::json()).is_null() ? "none" : "set");
            });
            auto f = answer.get_future();
            if (f.wait_for(30s) != std::future_status::ready) return end(4);
            emit("date " + f.get());
        } else if (action == "deep-frame" && i + 1 < args.size()) {
            const std::size_t depth = std::stoul(args[++i]);
            const std::string payload = R"({"type":"call","id":1,"selector":"state","args":{"a":)" +
                                        std::string(depth, '[') + std::string(depth, ']') + "}}";
            const std::uint32_t n = htonl(static_cast<std::uint32_t>(payload.size()));
            const std::string frame = std::string(reinterpret_cast<const char*>(&n), 4) + payload;
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return end(2);
            std::size_t done = 0;
            while (done < frame.size()) {
                ssize_t w = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
                if (w <= 0) break;  // the helper may hang up before it has read everything
                done += static_cast<std::size_t>(w);
            }
            char byte;
            ssize_t r;
            while ((r = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
            }
            ::close(fd);
            emit(r <= 0 ? "deep-frame closed" : "deep-frame answered");
        } else if (action == "fork-exec" && i + 1 < args.size()) {
            const std::string program = args[++i];
            const std::string fdText = std::to_string(c->nativeHandle());
            pid_t child = ::fork();
            if (child == 0) {
                ::fcntl(c->nativeHandle(), F_SETFD, 0);
                ::execl(program.c_str(), program.c_str(), "--socket", socket.c_str(), "--fd", fdText.c_str(), "query",
                        nullptr);
                ::_exit(127);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            emit("child-exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        } else if (action == "wait-closed") {
            bool closed = false;
            {
                std::unique_lock lock(gMutex);
                closed = gCv.wait_for(lock, 30s, [] { return gClosed; });
            }
            if (!closed) return end(4);
        } else if (action == "disconnect") {
            c->send(HI::Service::kDisconnect);
        } else if (action == "query") {
            std::mutex m;
            std::condition_variable cv;
            long state = -1;
            c->call(HI::Service::kState, {}, [&](const platform::ipc::Result& r) {
                std::lock_guard lock(m);
                state = r.error ? -2 : r.value.value("state", -3L);
                cv.notify_all();
            });
            bool answered = false;
            {
                std::unique_lock lock(m);
                answered = cv.wait_for(lock, 30s, [&] { return state != -1; });
            }
            if (!answered) return end(4);
            emit("query " + std::to_string(state));
        } else {
            return end(2);
        }
    }
    return end(0);
}
