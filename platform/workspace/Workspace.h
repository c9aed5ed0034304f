#pragma once

#include <QUrl>

namespace platform::workspace {

// The desktop's shared workspace: hands addresses to the member's default applications.
//
// open() accepts only absolute https addresses with a host; anything else (javascript:, file:,
// data:, custom schemes, relative text) is refused without reaching the desktop, whatever the
// implementation. Revealing a file in the file manager joins this interface when a screen needs it.
//
// Main thread only.
class Workspace {
  public:
    virtual ~Workspace() = default;

    // Asks the desktop to open `url` in the default browser. False when the address is refused
    // here or the desktop reports that it could not open it; true says only that the request was
    // handed over (the browser may still show an error page).
    bool open(const QUrl& url);

    // True for the addresses open() hands on.
    static bool isOpenable(const QUrl& url);

  protected:
    // The mechanism; called only with addresses that passed isOpenable().
    virtual bool openURL(const QUrl& url) = 0;
};

}  // namespace platform::workspace
