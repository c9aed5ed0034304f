#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace orbis {

class LocalNotificator;

// The folders the application keeps its state in: the log folder, the database's folder and the
// settings' folder.
std::vector<std::filesystem::path> stateFolders();

// The folders of `folders` that cannot be written, each as "<folder> (<reason>)": a missing folder
// is made (0700), then a small file is written in it, its data flushed to disk, and removed, so a
// read-only file system, a folder without write permission and a full disk all count. A folder
// given under two names (the same path, or a link to it) is probed once and both names get its result.
std::vector<std::string> unwritableStateFolders(const std::vector<std::filesystem::path>& folders);

// Tells the member, once, that the application cannot keep its state: one line on `err` (standard
// error: the log may be what cannot be written) and one local notification when a notificator is
// given. The application runs on with what it has. Main thread only.
class UnwritableStateNotice {
  public:
    explicit UnwritableStateNotice(std::ostream& err) : err_(err) {}
    // False when it was said already or there is nothing to say.
    bool tell(const std::vector<std::string>& problems, LocalNotificator* notificator);

  private:
    std::ostream& err_;
    bool told_ = false;
};

}  // namespace orbis
