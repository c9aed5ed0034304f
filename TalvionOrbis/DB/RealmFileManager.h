#pragma once

#include <filesystem>
#include <string>

namespace orbis {

// Prepares the database's folder once per process: creates the container (0700) and moves a
// database file left directly in the application-support folder by earlier versions into it.
class RealmFileManager {
public:
    RealmFileManager(std::filesystem::path oldPlace, std::filesystem::path containerPath, std::string fileName);

    // Creates the container folder (and missing parents) with mode 0700, and tightens an existing
    // one; failures are logged, never fatal.
    void createAppContainerFolder() const;
    // Moves "<old place>/<file name>" into the container unless a file is already there (never
    // replaced); failures are logged and the move is tried again at the next start.
    void checkIfDBIsInHomePath() const;

private:
    std::filesystem::path oldPlace_;
    std::filesystem::path containerPath_;
    std::string fileName_;
};

}  // namespace orbis
