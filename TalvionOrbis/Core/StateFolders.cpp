#include "Core/StateFolders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "Core/LocalNotificator.h"
#include "QuenmarkLogger/Logger.h"
#include "defaults/UserDefaults.h"
#include "paths/StandardPaths.h"

namespace orbis {

namespace {

const char* const kProbeName = ".write-check";

// Writes one block to a new probe file in `folder` (which exists) and starts writing it out to the
// disk; its descriptor, or -1 with the reason.
int startProbe(const std::filesystem::path& folder, std::string& reason) {
    const auto file = folder / kProbeName;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    const std::string block(4096, '\n');
    const ssize_t written = ::write(fd, block.data(), block.size());
    int failure = 0;
    if (written < 0)
        failure = errno;
    else if (static_cast<std::size_t>(written) != block.size())
        failure = ENOSPC;
    else if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
        failure = errno;
    if (failure == 0) return fd;
    reason = std::strerror(failure);
    ::close(fd);
    ::unlink(file.c_str());
    return -1;
}

// Waits until the probe's block is on the disk, then removes the probe; the reason when the disk
// did not take it.
std::string finishProbe(const std::filesystem::path& folder, int fd) {
    const int waited = ::sync_file_range(
        fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    const int failure = waited == 0 ? 0 : errno;
    ::close(fd);
    ::unlink((folder / kProbeName).c_str());
    return failure == 0 ? std::string() : std::strerror(failure);
}

}  // namespace

std::vector<std::filesystem::path> stateFolders() {
    return {QuenmarkLogger::Logger::currentLogFileURL().parent_path(),
            platform::paths::applicationSupportDirectory() / platform::UserDefaults::kDomain,
            platform::UserDefaults::standardPath().parent_path()};
}

std::vector<std::string> unwritableStateFolders(const std::vector<std::filesystem::path>& folders) {
    // The folders are made and their probes written in order; then the probes are waited for, in
    // the same order, so that the disk takes their blocks together. A full file system refuses the
    // block even where it still has a free entry, and one that takes the space only when it writes
    // out (a network file system) says so in the wait. Only the data is waited for, not a commit of
    // the file system's journal: the probes are removed at once.
    // A folder named twice (the settings beside the database, or by a link) is probed once, under
    // its first name: a second probe would truncate the first one's file. Each name gets its result.
    std::vector<std::string> reasons(folders.size());
    std::vector<int> probes(folders.size(), -1);
    std::vector<std::size_t> probedAs(folders.size());
    std::vector<bool> made(folders.size(), false);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        probedAs[i] = i;
        if (!platform::paths::ensureDirectory(folders[i], 0700, &reasons[i])) continue;
        made[i] = true;
        for (std::size_t j = 0; j < i; ++j) {
            std::error_code error;
            if (probedAs[j] == j && made[j] && std::filesystem::equivalent(folders[i], folders[j], error)) {
                probedAs[i] = j;
                break;
            }
        }
        if (probedAs[i] == i) probes[i] = startProbe(folders[i], reasons[i]);
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (probes[i] >= 0) reasons[i] = finishProbe(folders[i], probes[i]);
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (probedAs[i] != i) reasons[i] = reasons[probedAs[i]];
    }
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
