#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::loginitem {

// The application's claim to be the one running copy for the member: it owns the session-bus name
// "com.talvion.macos.orbis" (the name the login-item launcher looks for) for as long as the
// object lives, and exports "Activate" there so that a later start can ask it to come forward.
//
// Use at start, on the main thread: set the activation handler, then claim(). When another copy
// holds the name, ask it to come forward with activateRunningCopy() and end. The name is owned
// without queueing and cannot be taken over, so of two copies starting together exactly one wins.
class SingleInstanceClaim {
public:
    static constexpr const char* kName = "com.talvion.macos.orbis";
    static constexpr const char* kObjectPath = "/com/talvion/macos/orbis";
    static constexpr const char* kInterface = "com.talvion.macos.orbis.Application";

    enum class Outcome {
        notTried,
        claimed,        // this process is the running copy
        heldByAnother,  // another process owns the name
        noBus,          // no session bus: nothing can be told, the caller decides
    };

    // `busAddress` empty: the session bus; otherwise a D-Bus address (a private bus in tests).
    explicit SingleInstanceClaim(std::string name = kName, std::string busAddress = {});
    ~SingleInstanceClaim();  // gives the name back
    SingleInstanceClaim(const SingleInstanceClaim&) = delete;
    SingleInstanceClaim& operator=(const SingleInstanceClaim&) = delete;

    // Called on the main thread each time another start asks this copy to come forward.
    void setActivationHandler(std::function<void()> handler);

    Outcome claim();
    Outcome outcome() const { return outcome_; }

    // Asks the copy that owns the name to come forward; true when it answered.
    bool activateRunningCopy();

private:
    class Adaptor;

    std::string name_;
    std::string busAddress_;
    std::string connectionName_;
    std::function<void()> handler_;
    std::unique_ptr<Adaptor> adaptor_;
    Outcome outcome_ = Outcome::notTried;
};

}  // namespace platform::loginitem
