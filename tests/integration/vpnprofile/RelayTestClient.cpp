// A caller of the privileged helper's IKEv2 relay for the integration test, run as another program
// (unsigned, or signed like the helper) or as another user:
//   relay_test_client --socket PATH [--setuid UID] SELECTOR JSON [SELECTOR JSON ...]
// Makes the calls one after the other on one connection and prints one line per call: "ok", or
// "error CODE" (6: the helper closed the connection first). Exit status: 0 done, 2 usage, 3 no
// connection, 4 an answer did not come within a minute.
#include <grp.h>
#include <unistd.h>

#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "ipc/Connection.h"
#include "vpnprofile/RelayInterface.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string socket;
    std::size_t i = 0;
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        if (args[i] == "--socket") {
            socket = args[i + 1];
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
