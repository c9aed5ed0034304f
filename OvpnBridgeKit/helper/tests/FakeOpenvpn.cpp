// A stand-in for openvpn in the helper's unit tests: speaks the management interface on the Unix
// socket it is given, like openvpn started with --management-hold and
// --management-query-passwords. Lines "# fake: <mode>" in its configuration pick a behaviour:
//   exit-at-once   exit with status 3 before anything else
//   ignore-term    ignore SIGTERM (only SIGKILL ends it)
//   reconnect      report RECONNECTING right after CONNECTED
// A password containing "wrong" is rejected as openvpn rejects bad credentials.
// It appends its arguments and every management line it receives to <run folder>/fake-openvpn.log.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    std::string mgmt, config;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--management") == 0) mgmt = argv[i + 1];
        if (std::strcmp(argv[i], "--config") == 0) config = argv[i + 1];
    }
    std::ifstream in(config);
    std::stringstream text;
    text << in.rdbuf();
    const std::string conf = text.str();
    std::ofstream log;
    if (config.find('/') != std::string::npos) {
        log.open(config.substr(0, config.rfind('/')) + "/fake-openvpn.log", std::ios::app);
    }
    for (int i = 0; i < argc; ++i) log << "arg: " << argv[i] << "\n";
    log.flush();
    if (conf.find("# fake: exit-at-once") != std::string::npos) return 3;
    if (conf.find("# fake: ignore-term") != std::string::npos) ::signal(SIGTERM, SIG_IGN);
    const bool reconnect = conf.find("# fake: reconnect") != std::string::npos;

    int ls = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, mgmt.c_str(), sizeof(addr.sun_path) - 1);
    if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(ls, 1) != 0) return 4;
    std::printf("Note: fake openvpn starting\nMANAGEMENT: unix domain socket listening on %s\n", mgmt.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "fake openvpn: a line on stderr\n");
    int c = ::accept(ls, nullptr, nullptr);
    auto say = [&](const std::string& s) { ::send(c, s.data(), s.size(), MSG_NOSIGNAL); };
    say(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n");
    say(">HOLD:Waiting for hold release:0\r\n");
    std::string buffer;
    char buf[512];
    for (;;) {
        ssize_t n = ::recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        buffer.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            log << "mgmt: " << line << "\n";
            log.flush();
            if (line == "hold release") {
                say("SUCCESS: hold release succeeded\r\n>PASSWORD:Need 'Auth' username/password\r\n");
            } else if (line.rfind("password ", 0) == 0) {
                if (line.find("wrong") != std::string::npos) {
                    say(">PASSWORD:Verification Failed: 'Auth'\r\n>STATE:3,EXITING,auth-failure,,,,,\r\n");
                    return 0;
                }
                say(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,,\r\n>BYTECOUNT:100,200\r\n");
                std::printf("Initialization Sequence Completed\n");
                std::fflush(stdout);
                if (reconnect) say(">STATE:2,RECONNECTING,ping-restart,,,,,\r\n");
            }
        }
    }
    // The management client went away: wait to be told to stop, as openvpn would keep running.
    for (;;) ::pause();
}
