// orbis-demo-backend: the demo's backend as a program, on 127.0.0.1 of the namespace it runs in.
//   orbis-demo-backend --config FILE --ready-file FILE
// Reads the demo configuration (see DemoBackend.h), starts listening, then writes the ready file
// ({"port": N, "caCertificateFile": "...", "pid": N}, mode 0600) and serves until SIGTERM or SIGINT.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "backend/DemoBackend.h"

namespace {

int usage() {
    std::cerr << "usage: orbis-demo-backend --config FILE --ready-file FILE\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string configFile, readyFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--config") configFile = argv[i + 1];
        else if (option == "--ready-file") readyFile = argv[i + 1];
        else return usage();
    }
    if (argc % 2 != 1 || configFile.empty() || readyFile.empty()) return usage();

    // Signals are taken by sigwait below; the server's threads inherit the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    ::umask(077);

    try {
        std::ifstream in(configFile);
        const auto json = nlohmann::json::parse(in, nullptr, false);
        if (json.is_discarded()) throw std::runtime_error("the configuration is not JSON: " + configFile);
        orbis::demo::DemoBackend backend(orbis::demo::DemoConfiguration::fromJson(json));
        const nlohmann::json ready = {{"port", backend.server().port()},
                                      {"caCertificateFile", backend.server().caCertificateFile().string()},
                                      {"pid", ::getpid()}};
        const std::string partial = readyFile + ".partial";
        {
            std::ofstream out(partial, std::ios::trunc);
            out << ready.dump() << "\n";
            if (!out) throw std::runtime_error("cannot write " + partial);
        }
        if (std::rename(partial.c_str(), readyFile.c_str()) != 0) throw std::runtime_error("cannot write " + readyFile);
        std::cerr << "orbis-demo-backend: listening on 127.0.0.1:" << backend.server().port() << std::endl;
        int signal = 0;
        sigwait(&stop, &signal);
        std::cerr << "orbis-demo-backend: stopping" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "orbis-demo-backend: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
