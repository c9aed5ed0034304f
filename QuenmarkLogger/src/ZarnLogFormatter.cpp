/*
 * Turns a log line into text: the columns chosen by the options, separated by single spaces, then
 * "> " and the message. format() only repacks a message as a ZarnLogLine and calls append(), so
 * both ways give the same text. append() adds to the end of the caller's buffer and writes no line
 * break, which is left to the caller.
 */
#include "QuenmarkLogger/ZarnLogFormatter.h"

#include <charconv>
#include <string_view>

#include "QuenmarkLogger/DateFormatter.h"
#include "bundle/Bundle.h"
#include "dispatch/DispatchQueue.h"

namespace QuenmarkLogger {
namespace {

// Trailing slashes are ignored, so "/src/app/" gives "app"; "/" stays as it is, and a path without
// a slash is returned whole.
std::string_view lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The buffer may already hold earlier lines, so a column is the first of its line when nothing was
// added since `start`, not when the buffer is empty.
void appendSeparator(std::string& line, std::size_t start) {
    if (line.size() > start) line += ' ';
}

// The largest 64-bit value has 20 digits, so the conversion always fits the array and its error
// code need not be checked.
void appendNumber(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

ZarnLogFormatter::ZarnLogFormatter(Options outputOptions, std::string dateFormat)
    : outputOptions_(outputOptions), dateFormat_(std::move(dateFormat)) {}

std::string ZarnLogFormatter::format(const ZarnLogMessage& message) const {
    std::optional<std::string> ownName;
    if (message.bundle != nullptr) ownName = ZarnLogMessage::shownBundleName(message.bundle);
    // A bundle pointer takes precedence over the stored name, even when it yields none, as for the
    // main bundle; the column is then left out.
    const std::optional<std::string>& name = message.bundle != nullptr ? ownName : message.bundleName;
    ZarnLogLine line;
    line.text = message.text;
    line.level = message.level;
    line.file = message.file;
    if (message.function) line.function = *message.function;
    line.line = message.line;
    line.timestamp = message.timestamp;
    line.threadID = message.threadID;
    line.threadName = message.threadName;
    line.queueLabel = message.queueLabel;
    if (name) line.bundleName = *name;
    std::string out;
    out.reserve(64 + message.text.size());
    append(line, out);
    return out;
}

void ZarnLogFormatter::append(const ZarnLogLine& message, std::string& line) const {
    const Options o = outputOptions_;
    const std::size_t start = line.size();

    if (o.contains(Options::date)) {
        appendSeparator(line, start);
        DateFormatter::dateFormatter(dateFormat_).append(message.timestamp, line);
    }
    if (o.contains(Options::bundle) && message.bundleName) {
        appendSeparator(line, start);
        line += '[';
        line += *message.bundleName;
        line += ']';
    }
    if (o.contains(Options::level)) {
        appendSeparator(line, start);
        const LogLevel level = message.level;
        line += '[';
        // A level without a name is shown by its number, for example "[Custom (77)]".
        if (const auto name = level.name()) {
            line += *name;
        } else {
            line += "Custom (";
            appendNumber(line, level.rawValue());
            line += ')';
        }
        line += ']';
    }
    if (o.contains(Options::threadName)) {
        appendSeparator(line, start);
        // The first of these that is known fills the column: queue label, thread name, thread id
        // (as in "thread-4711"). Only the main queue is put in brackets.
        if (message.queueLabel == platform::DispatchQueue::kMainLabel) {
            line += "[main]";
        } else if (!message.queueLabel.empty()) {
            line += message.queueLabel;
        } else if (!message.threadName.empty()) {
            // A thread that serves no queue has no label; its name (or id) keeps the column filled.
            line += message.threadName;
        } else {
            line += "thread-";
            appendNumber(line, message.threadID);
        }
    }
    const bool withLine = o.contains(Options::lineNumber);
    // File and line share one column, as in "[main.cpp:42]". Without a file the line stands alone
    // as "[42]", and there 0 counts as unknown and is left out.
    if (o.contains(Options::fileName) && !message.file.empty()) {
        appendSeparator(line, start);
        line += '[';
        line += lastPathComponent(message.file);
        if (withLine) {
            line += ':';
            appendNumber(line, message.line);
        }
        line += ']';
    } else if (withLine && message.line != 0) {
        appendSeparator(line, start);
        line += '[';
        appendNumber(line, message.line);
        line += ']';
    }
    // The function can be present but empty, since ZarnLogProxy::logCall() marks it as present
    // even when the call names none.
    if (o.contains(Options::functionName) && message.function && !message.function->empty()) {
        appendSeparator(line, start);
        line += *message.function;
    }
    appendSeparator(line, start);
    line += "> ";
    line += message.text;
}

}  // namespace QuenmarkLogger
