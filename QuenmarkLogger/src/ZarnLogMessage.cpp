#include "QuenmarkLogger/ZarnLogMessage.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "bundle/Bundle.h"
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
// and asking the kernel on every call would cost a system call per log line. Kept in a plain
// array: thread_local objects with destructors are gone before static destructors run, and those
// may log during exit.
std::string ZarnLogMessage::currentThreadName() { return std::string(currentThreadNameView()); }

std::string_view ZarnLogMessage::currentThreadNameView() {
    thread_local char name[64] = {};
    thread_local std::size_t length = 0;
    thread_local bool known = false;
    if (!known) {
        if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
        length = std::strlen(name);
        known = true;
    }
    return {name, length};
}

std::optional<std::string> ZarnLogMessage::shownBundleName(const platform::Bundle* bundle) {
    if (bundle == nullptr || bundle == &platform::Bundle::main()) return std::nullopt;
    return bundle->name();
}

}  // namespace QuenmarkLogger
