// A caller of the privileged helper's IKEv2 relay for the integration test, run as another program
// (unsigned, or signed like the helper) or as another user:
//   relay_test_client --socket PATH [--setuid UID] [--pipeline N] SELECTOR JSON [SELECTOR JSON ...]
// Makes the calls one after the other on one connection and prints one line per call: "ok", or
// "error CODE" (6: the helper closed the connection first). With --pipeline N it sends its one
// call N times without waiting for answers, then prints how many answers of each kind came back:
// "ok N", "error CODE N", … Exit status: 0 done, 2 usage, 3 no connection, 4 an answer did not
// come within a minute.
#include <grp.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "ipc/Connection.h"
#include "vpnprofile/RelayInterface.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string socket;
    std::size_t pipeline = 0;
    std::size_t i = 0;
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        if (args[i] == "--socket") {
            socket = args[i + 1];
        } else if (args[i] == "--pipeline") {
            pipeline = std::stoul(args[i + 1]);
        } else if (args[i] == "--setuid") {
            const auto uid = static_cast<uid_t>(std::stoul(args[i + 1]));
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) return 2;
        } else {
            return 2;
        }
    }
    if (socket.empty() || (args.size() - i) % 2 != 0) return 2;

    std::shared_ptr<platform::ipc::Connection> c;
    try {
        c = platform::ipc::Connection::connectTo(socket);
    } catch (const std::exception& e) {
        std::cerr << "connect: " << e.what() << "\n";
        return 3;
    }
    auto iface = std::make_shared<platform::ipc::Interface>("RelayTestClient");
    iface->add(platform::vpnprofile::relay::kEvent, platform::ipc::Permission::anyCaller(),
               [](const platform::ipc::Call&, const platform::ipc::Responder&) {});
    c->setExportedInterface(iface);
    c->resume();

    if (pipeline > 0) {
        if (args.size() - i != 2) return 2;
        const auto callArgs = nlohmann::json::parse(args[i + 1]);
        std::mutex mutex;
        std::condition_variable cv;
        std::map<std::string, std::size_t> answers;
        std::size_t answered = 0;
        for (std::size_t n = 0; n < pipeline; ++n) {
            c->call(args[i], callArgs, [&](const platform::ipc::Result& r) {
                std::lock_guard lock(mutex);
                ++answers[r.error ? "error " + std::to_string(static_cast<int>(r.error->code)) : std::string("ok")];
                ++answered;
                cv.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, 60s, [&] { return answered == pipeline; })) return 4;
        for (const auto& [kind, count] : answers) std::cout << kind << " " << count << std::endl;
        lock.unlock();
        c->invalidate();
        return 0;
    }
    for (; i < args.size(); i += 2) {
        std::promise<platform::ipc::Result> answer;
        auto future = answer.get_future();
        c->call(args[i], nlohmann::json::parse(args[i + 1]),
                [&answer](const platform::ipc::Result& r) { answer.set_value(r); });
        if (future.wait_for(60s) != std::future_status::ready) return 4;
        const auto result = future.get();
        if (result.error) {
            std::cout << "error " << static_cast<int>(result.error->code) << std::endl;
        } else {
            std::cout << "ok" << std::endl;
        }
    }
    c->invalidate();
    return 0;
}
