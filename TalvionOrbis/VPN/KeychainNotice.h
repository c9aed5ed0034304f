#pragma once

#include <functional>

namespace orbis {

// The window that tells the member, before the first connection, that the keyring will ask for
// its password. Main thread.
class KeychainNotice {
public:
    virtual ~KeychainNotice() = default;
    // Whether the keyring will prompt the member now (it is locked): only then is there something
    // to tell.
    virtual bool promptWillFollow() const = 0;
    // Brings the application forward and shows the notice, centred and in front (a new view each
    // time). `onConfirm` runs when the member presses its button; closing it otherwise runs nothing.
    virtual void show(std::function<void()> onConfirm) = 0;
    // Closes the notice's window; nothing when none is shown.
    virtual void close() = 0;
};

}  // namespace orbis
