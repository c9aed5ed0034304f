#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "loginitem/LoginItems.h"

namespace platform::loginitem {

// Login items as XDG autostart entries, copies of the application as desktop entries.
//
// The login item "a.b.Name" is the entry $XDG_CONFIG_HOME/autostart/a.b.Name.desktop, whose Exec
// runs the executable "Name" in the items folder (the running executable's own folder, where the
// install tree puts the companion executables). It is on while that entry exists and does not say
// Hidden=true. A missing $XDG_CONFIG_HOME is made with mode 0700, as the base-directory rules ask;
// a missing autostart folder and the entry get the member's usual modes (0777 and 0666 less the
// umask); existing folders keep theirs.
//
// The copies of the application "id" are the entries applications/id.desktop under
// $XDG_DATA_HOME and each folder of $XDG_DATA_DIRS; each copy is the program its Exec starts (a
// bare name looked up in PATH), resolved through links. Entries that say Hidden=true, have no
// usable Exec, or start a program that does not exist are no copies.
//
// Identifiers become file names, so only letters, digits, ".", "-" and "_" are accepted, and no
// leading "." or empty piece; any other identifier is never on and cannot be switched.
class XdgLoginItems final : public LoginItems {
public:
    XdgLoginItems();
    // Test seam: the folder holding the login items' executables, and the running executable.
    XdgLoginItems(std::filesystem::path itemsFolder, std::filesystem::path runningExecutable);

    bool setEnabled(const std::string& identifier, bool enabled) override;
    bool isEnabled(const std::string& identifier) const override;
    std::optional<std::vector<std::filesystem::path>> applicationLocations(
        const std::string& bundleIdentifier) const override;
    std::filesystem::path runningApplicationLocation() const override;

    // $XDG_CONFIG_HOME/autostart/<identifier>.desktop; none for an identifier that is not accepted.
    static std::optional<std::filesystem::path> autostartEntry(const std::string& identifier);
    // The folders searched for desktop entries, most important first.
    static std::vector<std::filesystem::path> dataDirectories();

private:
    std::filesystem::path itemsFolder_;
    std::filesystem::path runningExecutable_;
};

}  // namespace platform::loginitem
