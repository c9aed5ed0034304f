#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace orbis {

// SIGTERM and SIGINT (a session ending, a stop from the terminal) turned into a call on the main
// thread's event loop: the handler only writes the signal's number into a pipe, which the loop
// reads. One per process, made on the main thread; destroying it restores the default actions.
class TerminationSignals final : public QObject {
  public:
    explicit TerminationSignals(std::function<void(int signal)> handler);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  private:
    void readSignals();

    std::function<void(int)> handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orbis
