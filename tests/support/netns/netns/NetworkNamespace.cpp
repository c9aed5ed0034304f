/*
 * Creates and removes named network namespaces by running the ip program on the host, and joins
 * two of them with a veth pair. Commands meant for the inside go through run() and start(), which
 * set the netns field of the options and leave entering the namespace to the process code. Files
 * for /etc must be written before the command that should see them starts, because the binds are
 * worked out at each launch.
 */
#include "netns/NetworkNamespace.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace orbis::testsupport {
namespace {

// Shared by all callers of uniqueName() in the process; atomic, so concurrent callers draw
// different numbers.
std::atomic<unsigned> counter{0};

// For error messages only: the words are joined by spaces without quoting, so the result must not
// be run as a command.
std::string describe(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
    return s;
}

// For steps that must succeed. Cleanup calls runCommand() directly instead, so that its failures
// are ignored.
std::string hostRun(const std::vector<std::string>& argv) {
    CommandResult r = runCommand(argv);
    if (!r.ok()) throw std::runtime_error("`" + describe(argv) + "` failed (" + std::to_string(r.exitCode) + "): " + r.output);
    return r.output;
}

// Ends the processes still inside a namespace that this process created (the fixture's own
// children normally stop earlier; this catches grandchildren such as daemons that forked).
void killRemaining(const std::string& name) {
    CommandResult r = runCommand({"ip", "netns", "pids", name});
    std::istringstream in(r.output);
    pid_t pid = 0;
    // Output that does not begin with a number, such as an error message about an unknown
    // namespace, ends the loop at once.
    while (in >> pid) {
        // kill() treats 0 and negative numbers as process groups, and 1 is init, so only larger
        // pids are signalled.
        if (pid > 1 && pid != ::getpid()) ::kill(pid, SIGKILL);
    }
}

}  // namespace

std::optional<std::string> netnsUnavailableReason() {
    static std::once_flag once;
    static std::optional<std::string> reason;
    // Concurrent first callers wait here until the answer is stored; afterwards `reason` is only
    // read.
    std::call_once(once, [] {
        if (::geteuid() != 0) {
            reason = "not running as root";
            return;
        }
        if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/sbin/ip", X_OK) != 0 && ::access("/usr/bin/ip", X_OK) != 0) {
            reason = "the ip program (iproute2) is missing";
            return;
        }
        // Being root is not enough, since a container may still refuse namespaces, so one is
        // really created.
        std::string probe = uniqueName("prb");
        CommandResult add = runCommand({"ip", "netns", "add", probe});
        if (!add.ok()) {
            reason = "`ip netns add` failed: " + add.output;
            return;
        }
        runCommand({"ip", "netns", "del", probe});
    });
    return reason;
}

std::string uniqueName(const std::string& prefix) {
    // With pid 4242 and counter 7, "prb" gives "prb4242x7". The "x" keeps the numbers apart:
    // without it, pid 12 with 34 and pid 123 with 4 would both give "1234".
    return prefix + std::to_string(::getpid()) + "x" + std::to_string(counter.fetch_add(1));
}

NetworkNamespace::NetworkNamespace(const std::string& tag) : name_("orbis-" + tag + "-" + uniqueName("")) {
    hostRun({"ip", "netns", "add", name_});
    // The destructor does not run when a constructor throws, so the namespace just added has to be
    // deleted here.
    try {
        hostRun({"ip", "-n", name_, "link", "set", "lo", "up"});
    } catch (...) {
        runCommand({"ip", "netns", "del", name_});
        throw;
    }
}

NetworkNamespace::~NetworkNamespace() {
    // Must come before the deletion: the pids are looked up by name, and a process left inside
    // would keep the namespace alive after its name is gone.
    killRemaining(name_);
    runCommand({"ip", "netns", "del", name_});
    std::error_code ec;
    // The error_code overload does not throw on file system errors, which matters in a destructor.
    std::filesystem::remove_all(etcDirectory(), ec);
}

CommandResult NetworkNamespace::run(const std::vector<std::string>& argv, RunOptions options,
                                    std::chrono::milliseconds limit) const {
    options.netns = name_;
    return runCommand(argv, options, limit);
}

std::unique_ptr<BackgroundProcess> NetworkNamespace::start(const std::vector<std::string>& argv,
                                                           const std::filesystem::path& logFile,
                                                           RunOptions options) const {
    options.netns = name_;
    return std::make_unique<BackgroundProcess>(argv, logFile, options);
}

std::string NetworkNamespace::runOrThrow(const std::vector<std::string>& argv, RunOptions options) const {
    CommandResult r = run(argv, std::move(options));
    if (!r.ok()) {
        throw std::runtime_error("in " + name_ + ": `" + describe(argv) + "` failed (" + std::to_string(r.exitCode) +
                                 "): " + r.output);
    }
    return r.output;
}

std::filesystem::path NetworkNamespace::etcDirectory() const { return std::filesystem::path("/etc/netns") / name_; }

void NetworkNamespace::writeEtcFile(const std::string& file, const std::string& contents, unsigned mode) const {
    // A slash or a dot name would lead the write out of the namespace's folder.
    if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") {
        throw std::invalid_argument("not a plain file name: " + file);
    }
    std::filesystem::create_directories(etcDirectory());
    std::filesystem::path path = etcDirectory() / file;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    // Set explicitly so that the result does not depend on the process's umask.
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

std::string NetworkNamespace::readEtcFile(const std::string& file) const {
    // A missing file reads as an empty string, not as an error.
    std::ifstream in(etcDirectory() / file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

NamespacePair::NamespacePair(unsigned subnetIndex)
    : left_(std::make_unique<NetworkNamespace>("l")), right_(std::make_unique<NetworkNamespace>("r")) {
    std::string base = "10.201." + std::to_string(subnetIndex / 64) + ".";
    unsigned host = (subnetIndex % 64) * 4;
    leftAddress_ = base + std::to_string(host + 1);
    rightAddress_ = base + std::to_string(host + 2);
    std::string id = uniqueName("");
    leftDevice_ = "va" + id;
    rightDevice_ = "vb" + id;
    // Created straight inside the namespaces, so no device ever appears on the host.
    hostRun({"ip", "link", "add", leftDevice_, "netns", left_->name(), "type", "veth", "peer", "name", rightDevice_,
             "netns", right_->name()});
    hostRun({"ip", "-n", left_->name(), "addr", "add", leftAddress_ + "/30", "dev", leftDevice_});
    hostRun({"ip", "-n", right_->name(), "addr", "add", rightAddress_ + "/30", "dev", rightDevice_});
    hostRun({"ip", "-n", left_->name(), "link", "set", leftDevice_, "up"});
    hostRun({"ip", "-n", right_->name(), "link", "set", rightDevice_, "up"});
}

void NamespacePair::addDefaultRouteOnLeft() const {
    // The next hop is reachable through the /30 set up by the constructor. A second call throws,
    // because ip refuses to add a route that exists.
    hostRun({"ip", "-n", left_->name(), "route", "add", "default", "via", rightAddress_, "dev", leftDevice_});
}

void NamespacePair::addDefaultRouteOnRight() const {
    hostRun({"ip", "-n", right_->name(), "route", "add", "default", "via", leftAddress_, "dev", rightDevice_});
}

}  // namespace orbis::testsupport
