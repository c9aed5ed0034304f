/*
 * Keeps login items as files in the autostart folder and finds copies of the application through
 * desktop entries. Identifiers turn into file names, so each public operation that takes one
 * passes it through isAcceptedIdentifier() before touching the disk. setEnabled() writes or
 * removes the entry that isEnabled() reads back. applicationLocations() walks the data folders in
 * order and turns each Exec line into a canonical program path with programOf(). No switch is
 * remembered in memory: the object holds just two paths, and the files and environment are
 * consulted at each call.
 */
#include "loginitem/XdgLoginItems.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

#include "diagnostics/Diagnostics.h"
#include "loginitem/DesktopEntry.h"
#include "paths/StandardPaths.h"

namespace platform::loginitem {

namespace fs = std::filesystem;

namespace {

// No slash gets through, so the name stays within the folder it is appended to. Since it cannot
// end in ".", the piece after the last "." is never empty, which setEnabled() relies on for the
// executable's name.
bool isAcceptedIdentifier(const std::string& identifier) {
    if (identifier.empty() || identifier.size() > 200 || identifier.front() == '.' || identifier.back() == '.')
        return false;
    if (identifier.find("..") != std::string::npos) return false;
    for (char c : identifier) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The process's umask, read without changing it (umask(2) can only be read by setting it, which
// would race with other threads creating files).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The field is octal: "Umask:" followed by a tab and 0022 gives 022, strtoul() skipping
        // the tab.
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    // Used when the file cannot be read or has no such line.
    return 022;
}

void report(const std::string& text) { diagnostics::report(diagnostics::Severity::warning, "[Login item] " + text); }

// Makes `dir` when it is missing (its parent must exist); an existing folder is left as it is.
bool makeFolder(const fs::path& dir, mode_t mode) {
    // Creating first and asking afterwards leaves no gap in which another process could make the
    // folder between a test and the creation.
    if (::mkdir(dir.c_str(), mode) == 0) return true;
    if (errno != EEXIST) {
        report("cannot create " + dir.string() + ": " + std::strerror(errno));
        return false;
    }
    std::error_code ec;
    // Follows links, so a link to a folder is accepted.
    if (!fs::is_directory(dir, ec)) {
        report(dir.string() + " exists and is not a folder");
        return false;
    }
    return true;
}

bool isExecutableFile(const fs::path& file) {
    std::error_code ec;
    // The file type matters because X_OK on a folder means that it may be searched, not run.
    return fs::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

// The program an Exec line starts, as a canonical path; none when it does not exist.
std::optional<fs::path> programOf(const std::string& exec) {
    // An absolute path is taken as it is and a bare name is looked up in PATH. A relative path
    // with a folder in it, such as "bin/app", matches neither branch and gives none.
    const auto arguments = DesktopEntry::splitExec(exec);
    if (!arguments) return std::nullopt;
    const fs::path program = arguments->front();
    std::optional<fs::path> found;
    if (program.is_absolute()) {
        if (isExecutableFile(program)) found = program;
    } else if (program.has_filename() && !program.has_parent_path()) {
        const char* pathVariable = std::getenv("PATH");
        // The fallback applies when PATH is unset; a PATH that is set but empty finds nothing.
        std::string_view rest = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
        while (!found) {
            const auto colon = rest.find(':');
            const fs::path folder(rest.substr(0, colon));
            // Empty and relative PATH entries are passed over, as their meaning would depend on
            // the current folder. The first hit ends the loop.
            if (folder.is_absolute() && isExecutableFile(folder / program)) found = folder / program;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (!found) return std::nullopt;
    std::error_code ec;
    // Two entries that reach one program through different links get the same path here, which
    // lets applicationLocations() recognise the repeat.
    fs::path canonical = fs::canonical(*found, ec);
    if (ec) return std::nullopt;
    return canonical;
}

}  // namespace

XdgLoginItems::XdgLoginItems() {
    std::error_code ec;
    // On failure the path is empty, without an exception.
    runningExecutable_ = fs::read_symlink("/proc/self/exe", ec);
    itemsFolder_ = runningExecutable_.parent_path();
}

XdgLoginItems::XdgLoginItems(fs::path itemsFolder, fs::path runningExecutable)
    : itemsFolder_(std::move(itemsFolder)), runningExecutable_(std::move(runningExecutable)) {}

std::optional<fs::path> XdgLoginItems::autostartEntry(const std::string& identifier) {
    if (!isAcceptedIdentifier(identifier)) return std::nullopt;
    return paths::configDirectory() / "autostart" / (identifier + ".desktop");
}

std::vector<fs::path> XdgLoginItems::dataDirectories() {
    std::vector<fs::path> folders{paths::applicationSupportDirectory()};
    const char* value = std::getenv("XDG_DATA_DIRS");
    // Unlike PATH above, a variable that is set but empty also selects the default.
    std::string_view rest = value != nullptr && *value != '\0' ? value : "/usr/local/share:/usr/share";
    // The piece is handled before the test for a further colon, so the last folder counts too:
    // "/a:b:/c" adds /a and /c.
    while (true) {
        const auto colon = rest.find(':');
        const fs::path folder(rest.substr(0, colon));
        if (folder.is_absolute()) folders.push_back(folder);  // relative entries are ignored, as for XDG_DATA_HOME
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

bool XdgLoginItems::setEnabled(const std::string& identifier, bool enabled) {
    const auto entry = autostartEntry(identifier);
    if (!entry) {
        report("refusing the login item identifier \"" + identifier + "\"");
        return false;
    }
    if (!enabled) {
        std::error_code ec;
        // Removing a file that is not there is no error, so switching off twice succeeds both
        // times. The executable is not needed for this.
        fs::remove(*entry, ec);
        if (ec) report("cannot remove " + entry->string() + ": " + ec.message());
        return !ec;
    }

    // For "a.b.Name" this is "Name". Without a "." rfind() gives npos, npos + 1 wraps to 0, and
    // the whole identifier is the name.
    const fs::path executable = itemsFolder_ / identifier.substr(identifier.rfind('.') + 1);
    // Tested before a folder or file is made, so a missing executable leaves the disk unchanged.
    if (!isExecutableFile(executable)) {
        report("no login item executable at " + executable.string());
        return false;
    }
    const mode_t mask = currentUmask();
    const fs::path autostart = entry->parent_path();
    // The parent comes first because mkdir() makes one level only. With a umask of 022 the
    // autostart folder is created with 0755 and the entry below with 0644.
    if (!makeFolder(autostart.parent_path(), 0700) || !makeFolder(autostart, 0777 & ~mask)) return false;

    const std::string name = identifier.substr(identifier.rfind('.') + 1);
    // The path is quoted as an argument first and escaped as a value second: /opt/a$b/Name is
    // written as "/opt/a\\$b/Name", quotes included. The text has no Hidden key, so isEnabled()
    // reads it as on.
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=" + DesktopEntry::escapeValue(name) + "\n"
                             "Exec=" + DesktopEntry::escapeValue(DesktopEntry::quoteExecArgument(executable.string())) + "\n"
                             "NoDisplay=true\n"
                             "X-GNOME-Autostart-enabled=true\n";
    std::string error;
    if (!paths::writeFileAtomically(*entry, text, 0666 & ~mask, &error)) {
        report(error);
        return false;
    }
    return true;
}

bool XdgLoginItems::isEnabled(const std::string& identifier) const {
    const auto file = autostartEntry(identifier);
    if (!file) return false;
    const auto entry = DesktopEntry::read(*file);
    // Only Hidden is looked at, so an entry written by another program counts as well, whatever
    // its Exec says.
    return entry && !entry->isTrue("Hidden");
}

std::optional<std::vector<fs::path>> XdgLoginItems::applicationLocations(const std::string& bundleIdentifier) const {
    if (!isAcceptedIdentifier(bundleIdentifier)) return std::nullopt;
    std::vector<fs::path> locations;
    // The set spots repeats while the vector keeps the order of the folders; the first folder that
    // leads to a program fixes its place.
    std::set<fs::path> seen;
    for (const auto& folder : dataDirectories()) {
        const auto entry = DesktopEntry::read(folder / "applications" / (bundleIdentifier + ".desktop"));
        if (!entry || entry->isTrue("Hidden")) continue;
        const auto exec = entry->value("Exec");
        if (!exec) continue;
        const auto program = programOf(*exec);
        if (program && seen.insert(*program).second) locations.push_back(*program);
    }
    // A list that is returned therefore holds at least one path.
    if (locations.empty()) return std::nullopt;
    return locations;
}

fs::path XdgLoginItems::runningApplicationLocation() const {
    std::error_code ec;
    // Resolved as programOf() does it, so the result can be compared directly with the paths from
    // applicationLocations(). If that fails, the path is returned as stored.
    fs::path canonical = fs::canonical(runningExecutable_, ec);
    return ec ? runningExecutable_ : canonical;
}

}  // namespace platform::loginitem
