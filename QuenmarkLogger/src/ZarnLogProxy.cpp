#include "QuenmarkLogger/ZarnLogProxy.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "QuenmarkLogger/LoggerConfiguration.h"
#include "RecordQueue.h"
#include "RollingFileLogger.h"
#include "bundle/Bundle.h"
#include "diagnostics/Diagnostics.h"
#include "dispatch/DispatchQueue.h"

namespace QuenmarkLogger {
namespace {

thread_local bool tIsWriterThread = false;

std::int64_t toNanoseconds(Timestamp t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::atomic<bool> gDefaultProxyMade{false};

// Lines still queued when the process exits normally are written first (bounded wait, so a stuck
// disk cannot hold the exit for ever).
void flushDefaultProxyAtExit() {
    if (gDefaultProxyMade.load()) ZarnLogProxy::defaultProxy().flush(std::chrono::seconds(10));
}

// Registered while the library loads, before any object of a program that uses the library can be
// made: exit handlers run in the reverse order of their registration, so this one runs after the
// destructors of every static object, including those made before the first logger, and what
// they log reaches the file.
[[maybe_unused]] const int gExitFlushRegistered = std::atexit(flushDefaultProxyAtExit);

}  // namespace

// What a line carries from the caller to the writer.
struct ZarnLogProxy::Parts {
    LogFlag flag = LogFlag::info;
    unsigned line = 0;
    Timestamp timestamp;
    std::uint64_t threadID = 0;
    std::string_view texts[LogRecord::textCount];
    bool hasFunction = false;
    bool hasBundleName = false;
};

ZarnLogProxy::ZarnLogProxy(std::shared_ptr<const ZarnLogFileManager> fileManager,
                           const ZarnLoggerFactoryProtocol& factory)
    : sink_(factory.makeFileLogger(std::move(fileManager))), queue_(std::make_unique<RecordQueue>(kQueueCapacity)) {
    const auto options = sink_->formatter().outputOptions();
    carryFile_ = options.contains(ZarnLogFormatter::Options::fileName);
    carryFunction_ = options.contains(ZarnLogFormatter::Options::functionName);
    writer_ = std::thread([this] { runWriter(); });
}

// The writer writes what is queued, then ends; the sink closes its file when it goes.
ZarnLogProxy::~ZarnLogProxy() {
    stopping_.store(true);
    queue_->wake();
    writer_.join();
}

void ZarnLogProxy::runWriter() {
    tIsWriterThread = true;
    pthread_setname_np(pthread_self(), "QuenmarkLogger");
    LogRecord record;
    std::uint64_t droppedSeen = 0;
    for (;;) {
        if (!queue_->pop(record)) {
            sink_->flush();  // the queue ran empty: what is pending goes to the file
            if (!stopping_.load()) {
                queue_->waitForRecords(stopping_);
                continue;
            }
            if (!queue_->pop(record)) return;  // stopping, and nothing came meanwhile
        }
        const auto& h = record.header;
        if (h.kind == LogRecord::Kind::barrier) {
            sink_->flush();
            // Notified under the lock: a waiter that returns may destroy the proxy at once.
            std::lock_guard lock(barrierMutex_);
            barriersReached_ = std::max(barriersReached_, h.value);
            barrierReached_.notify_all();
            continue;
        }
        if (const auto dropped = queue_->droppedLines(); dropped != droppedSeen) {
            sink_->noteDroppedLines(dropped - droppedSeen);
            droppedSeen = dropped;
        }
        std::string_view texts[LogRecord::textCount];
        const char* at = record.texts();
        for (int i = 0; i < LogRecord::textCount; ++i) {
            texts[i] = std::string_view(at, h.lengths[i]);
            at += h.lengths[i];
        }
        ZarnLogLine line;
        line.text = texts[LogRecord::text];
        line.level = LogLevel::ceilLogFlag(static_cast<LogFlag>(h.value));
        line.file = texts[LogRecord::file];
        if (h.hasFunction) line.function = texts[LogRecord::function];
        line.line = h.line;
        line.timestamp = Timestamp(std::chrono::duration_cast<Timestamp::duration>(std::chrono::nanoseconds(h.timestampNs)));
        line.threadID = h.threadID;
        line.threadName = texts[LogRecord::threadName];
        line.queueLabel = texts[LogRecord::queueLabel];
        if (h.hasBundleName) line.bundleName = texts[LogRecord::bundleName];
        sink_->writeLine(line);
        std::free(h.spill);
    }
}

void ZarnLogProxy::enqueue(const Parts& parts, bool async) {
    std::size_t total = 0;
    for (const auto& text : parts.texts) total += text.size();
    // Texts that do not fit the record get a block of their own, made before a place is claimed.
    char* spill = nullptr;
    if (total > LogRecord::kInline) spill = static_cast<char*>(std::malloc(total));
    std::size_t lengths[LogRecord::textCount];
    for (int i = 0; i < LogRecord::textCount; ++i) lengths[i] = parts.texts[i].size();
    if (total > LogRecord::kInline && spill == nullptr) {
        // No memory: the text is cut so that the line still fits the record.
        const std::size_t others = total - lengths[LogRecord::text];
        lengths[LogRecord::text] = others < LogRecord::kInline ? LogRecord::kInline - others : 0;
        for (int i = LogRecord::text + 1; i < LogRecord::textCount; ++i) {
            if (others >= LogRecord::kInline) lengths[i] = 0;
        }
    }
    auto copyTexts = [&](char* to) {
        for (int i = 0; i < LogRecord::textCount; ++i) {
            if (lengths[i] != 0) std::memcpy(to, parts.texts[i].data(), lengths[i]);
            to += lengths[i];
        }
    };
    if (spill != nullptr) copyTexts(spill);
    queue_->push([&](LogRecord& record) {
        auto& h = record.header;
        h.kind = LogRecord::Kind::line;
        h.hasFunction = parts.hasFunction;
        h.hasBundleName = parts.hasBundleName;
        for (int i = 0; i < LogRecord::textCount; ++i) h.lengths[i] = static_cast<std::uint32_t>(lengths[i]);
        h.value = static_cast<std::uint64_t>(parts.flag);
        h.line = parts.line;
        h.timestampNs = toNanoseconds(parts.timestamp);
        h.threadID = parts.threadID;
        h.spill = spill;
        if (spill == nullptr) copyTexts(record.inlineTexts);
    });
    if (!async) flush();
}

std::shared_ptr<ZarnLogProxy> ZarnLogProxy::defaultProxyPointer() {
    // Never destroyed: log calls may come from other objects' destructors during exit.
    static auto* proxy = [] {
        auto fileManager = std::make_shared<const ZarnLogFileManager>(platform::Bundle::main());
        const ZarnLoggerFactory factory(ZarnLogFormatter::Options::file, ZarnLogFormatter::Options::console);
        auto* p = new std::shared_ptr<ZarnLogProxy>(std::make_shared<ZarnLogProxy>(fileManager, factory));
        gDefaultProxyMade.store(true);
        return p;
    }();
    return *proxy;
}

ZarnLogProxy& ZarnLogProxy::defaultProxy() { return *defaultProxyPointer(); }

std::weak_ptr<FileLoggerProtocol> ZarnLogProxy::fileLogger() const {
    return std::weak_ptr<RollingFileLogger>(sink_);
}

void ZarnLogProxyProtocol::log(ZarnLogMessage message, bool async) {
    if (!LoggerConfigurationsContainer::shared().fileLogLevel(*message.bundle).allows(message.flag)) return;
    logUnfiltered(std::move(message), async);
}

void ZarnLogProxyProtocol::logCall(const LogCall& call, bool async) {
    logUnfiltered(ZarnLogMessage(std::string(call.text), call.flag, call.context, call.file != nullptr ? call.file : "",
                                 std::string(call.function != nullptr ? call.function : ""), call.line,
                                 call.tag != nullptr ? *call.tag : LogTag{}, call.timestamp, *call.bundle),
                  async);
}

void ZarnLogProxy::logUnfiltered(ZarnLogMessage message, bool async) {
    // The bundle is read here, on the caller's side; the writer gets its name only.
    const std::optional<std::string> bundleName =
        message.bundle != nullptr ? ZarnLogMessage::shownBundleName(message.bundle) : message.bundleName;
    Parts parts;
    parts.flag = message.flag;
    parts.line = message.line;
    parts.timestamp = message.timestamp;
    parts.threadID = message.threadID;
    parts.texts[LogRecord::text] = message.text;
    if (carryFile_) parts.texts[LogRecord::file] = message.file;
    if (carryFunction_ && message.function) parts.texts[LogRecord::function] = *message.function;
    parts.hasFunction = message.function.has_value();
    parts.texts[LogRecord::threadName] = message.threadName;
    parts.texts[LogRecord::queueLabel] = message.queueLabel;
    if (bundleName) parts.texts[LogRecord::bundleName] = *bundleName;
    parts.hasBundleName = bundleName.has_value();
    enqueue(parts, async);
}

// The fast path: the call's parts go straight into the queue's record, no message is built.
void ZarnLogProxy::logCall(const LogCall& call, bool async) {
    Parts parts;
    parts.flag = call.flag;
    parts.line = call.line;
    parts.timestamp = call.timestamp.value_or(std::chrono::system_clock::now());
    parts.threadID = ZarnLogMessage::currentThreadID();
    parts.texts[LogRecord::text] = call.text;
    if (carryFile_ && call.file != nullptr) parts.texts[LogRecord::file] = call.file;
    if (carryFunction_ && call.function != nullptr) parts.texts[LogRecord::function] = call.function;
    parts.hasFunction = true;
    parts.texts[LogRecord::threadName] = ZarnLogMessage::currentThreadNameView();
    parts.texts[LogRecord::queueLabel] = platform::DispatchQueue::currentLabelView();
    const std::optional<std::string>* name = call.shownBundleName;
    std::optional<std::string> own;
    if (name == nullptr) {
        own = ZarnLogMessage::shownBundleName(call.bundle);
        name = &own;
    }
    if (*name) parts.texts[LogRecord::bundleName] = **name;
    parts.hasBundleName = name->has_value();
    enqueue(parts, async);
}

bool ZarnLogProxy::flush(std::chrono::milliseconds timeout) {
    if (tIsWriterThread) {  // waiting on the writer from the writer would only time out
        sink_->flush();
        return true;
    }
    const std::uint64_t barrier = barriersIssued_.fetch_add(1) + 1;
    queue_->push([barrier](LogRecord& record) {
        record.header = {};
        record.header.kind = LogRecord::Kind::barrier;
        record.header.value = barrier;
    });
    std::unique_lock lock(barrierMutex_);
    return barrierReached_.wait_for(lock, timeout, [&] { return barriersReached_ >= barrier; });
}

}  // namespace QuenmarkLogger
