#pragma once

namespace orbis {

// The application coordinator's popover, as the connection helper needs it. Main thread.
class PopoverDelegate {
public:
    virtual ~PopoverDelegate() = default;
    virtual void closePopover() = 0;
    virtual void showPopover() = 0;
};

}  // namespace orbis
