#include "Core/StateFolders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "Core/LocalNotificator.h"
#include "QuenmarkLogger/Logger.h"
#include "defaults/UserDefaults.h"
#include "paths/StandardPaths.h"

namespace orbis {

namespace {

// Writes, flushes and removes a probe file in `folder` (which exists); the reason when any step
// fails.
std::string probeWrite(const std::filesystem::path& folder) {
    const auto file = folder / ".write-check";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::strerror(errno);
    // One block, flushed: a full file system refuses the data even where it still has a free entry.
    const std::string block(4096, '\n');
    int failure = 0;
    const ssize_t written = ::write(fd, block.data(), block.size());
    if (written < 0) {
        failure = errno;
    } else if (static_cast<std::size_t>(written) != block.size()) {
        failure = ENOSPC;
    } else if (::fsync(fd) != 0) {
        failure = errno;
    }
    ::close(fd);
    ::unlink(file.c_str());
    return failure == 0 ? std::string() : std::strerror(failure);
}

}  // namespace

std::vector<std::filesystem::path> stateFolders() {
    return {QuenmarkLogger::Logger::currentLogFileURL().parent_path(),
            platform::paths::applicationSupportDirectory() / platform::UserDefaults::kDomain,
            platform::UserDefaults::standardPath().parent_path()};
}

std::vector<std::string> unwritableStateFolders(const std::vector<std::filesystem::path>& folders) {
    // The folders are made one after the other, in order; then their probes run side by side, each
    // waiting on its own flush (one journal commit serves them together), and all are done here.
    std::vector<std::string> reasons(folders.size());
    std::vector<std::size_t> made;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (platform::paths::ensureDirectory(folders[i], 0700, &reasons[i])) made.push_back(i);
    }
    std::vector<std::thread> others;
    for (std::size_t k = 1; k < made.size(); ++k) {
        const std::size_t i = made[k];
        try {
            others.emplace_back([&reasons, &folders, i] { reasons[i] = probeWrite(folders[i]); });
        } catch (const std::system_error&) {
            reasons[i] = probeWrite(folders[i]);  // no thread to be had: here, in turn
        }
    }
    if (!made.empty()) reasons[made.front()] = probeWrite(folders[made.front()]);
    for (auto& other : others) other.join();
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (!reasons[i].empty()) problems.push_back(folders[i].string() + " (" + reasons[i] + ")");
    }
    return problems;
}

bool UnwritableStateNotice::tell(const std::vector<std::string>& problems, LocalNotificator* notificator) {
    if (problems.empty() || told_) return false;
    told_ = true;
    std::string folders;
    for (const auto& problem : problems) folders += (folders.empty() ? "" : ", ") + problem;
    err_ << "Talvion Orbis cannot write its state in " << folders
         << "; it keeps running, but what changes now (settings, sign-in data, the log) may not be kept."
         << std::endl;
    if (notificator) {
        notificator->show(
            "Talvion Orbis cannot save its data",
            "Cannot write in " + folders +
                ". The application keeps running; settings, sign-in data and the log may not be kept.");
    }
    return true;
}

}  // namespace orbis
