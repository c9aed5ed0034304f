// Plays the application for the launcher's tests: appends what happens to the file named by
// ORBIS_STANDIN_RECORD ("started", then with ORBIS_STANDIN_CLAIM=1 the outcome of the
// single-instance claim: "claimed" and one "activated" per later start, or "gave way"), then runs
// until it is ended. Each line is one write to a file opened for appending, so starts that race
// do not mix their lines.
#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "loginitem/SingleInstanceClaim.h"

namespace {
void record(const std::string& line) {
    const char* file = std::getenv("ORBIS_STANDIN_RECORD");
    if (file == nullptr) return;
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + " " + std::to_string(::getpid()) + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    record("started");
    const char* claimWanted = std::getenv("ORBIS_STANDIN_CLAIM");
    std::unique_ptr<platform::loginitem::SingleInstanceClaim> claim;
    if (claimWanted != nullptr && std::string(claimWanted) == "1") {
        claim = std::make_unique<platform::loginitem::SingleInstanceClaim>();
        claim->setActivationHandler([] { record("activated"); });
        switch (claim->claim()) {
            case platform::loginitem::SingleInstanceClaim::Outcome::claimed:
                record("claimed");
                break;
            case platform::loginitem::SingleInstanceClaim::Outcome::heldByAnother:
                record(claim->activateRunningCopy() ? "gave way" : "gave way unanswered");
                return 0;
            default:
                record("no bus");
                return 3;
        }
    }
    return application.exec();
}
