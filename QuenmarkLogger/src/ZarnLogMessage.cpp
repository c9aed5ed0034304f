#include "QuenmarkLogger/ZarnLogMessage.h"

#include <pthread.h>
#include <unistd.h>

#include "dispatch/DispatchQueue.h"

namespace QuenmarkLogger {

ZarnLogMessage::ZarnLogMessage(std::string text, LogFlag flag, long context, std::string file,
                               std::optional<std::string> function, unsigned line, LogTag tag,
                               std::optional<Timestamp> timestamp, const platform::Bundle& bundle)
    : text(std::move(text)),
      level(LogLevel::ceilLogFlag(flag)),
      flag(flag),
      context(context),
      file(std::move(file)),
      function(std::move(function)),
      line(line),
      tag(std::move(tag)),
      timestamp(timestamp.value_or(std::chrono::system_clock::now())),
      threadID(currentThreadID()),
      threadName(currentThreadName()),
      queueLabel(platform::DispatchQueue::currentLabel()),
      bundle(&bundle) {}

std::uint64_t ZarnLogMessage::currentThreadID() {
    thread_local const std::uint64_t tid = static_cast<std::uint64_t>(::gettid());
    return tid;
}

// Read once per thread: a thread names itself when it starts (serial queues do, before any work),
// and asking the kernel on every call would cost a system call per log line.
const std::string& ZarnLogMessage::currentThreadName() {
    thread_local const std::string name = [] {
        char buffer[64] = {};
        if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return std::string();
        return std::string(buffer);
    }();
    return name;
}

}  // namespace QuenmarkLogger
