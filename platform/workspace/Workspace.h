#pragma once

#include <filesystem>

#include <QUrl>

namespace platform::workspace {

// The desktop's shared workspace: hands addresses to the member's default applications.
//
// open() accepts only absolute https addresses with a host; anything else (javascript:, file:,
// data:, custom schemes, relative text) is refused without reaching the desktop, whatever the
// implementation. reveal() shows a local file selected in the file manager
// (org.freedesktop.FileManager1.ShowItems); where no file manager answers, its folder is opened.
//
// Main thread only.
class Workspace {
  public:
    virtual ~Workspace() = default;

    // Asks the desktop to open `url` in the default browser. False when the address is refused
    // here or the desktop reports that it could not open it; true says only that the request was
    // handed over (the browser may still show an error page).
    bool open(const QUrl& url);

    // Shows the file at `path` (absolute) selected in the file manager; where that fails, opens the
    // folder that holds it. False for an empty or relative path, or when neither worked.
    bool reveal(const std::filesystem::path& path);

    // True for the addresses open() hands on.
    static bool isOpenable(const QUrl& url);

  protected:
    // The mechanism; called only with addresses that passed isOpenable().
    virtual bool openURL(const QUrl& url) = 0;
    // The file manager's ShowItems for one file:// address; false when no file manager answered.
    virtual bool showItems(const QUrl& file) = 0;
    // Opens a local folder (a file:// address) with the desktop's handler.
    virtual bool openFolder(const QUrl& folder) = 0;
};

}  // namespace platform::workspace
