#include "QuenmarkLogger/ZarnLogFormatter.h"

#include <string_view>

#include "QuenmarkLogger/DateFormatter.h"
#include "bundle/Bundle.h"
#include "dispatch/DispatchQueue.h"

namespace QuenmarkLogger {
namespace {

std::string_view lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void appendPart(std::string& line, std::string_view part) {
    if (!line.empty()) line += ' ';
    line += part;
}

}  // namespace

ZarnLogFormatter::ZarnLogFormatter(Options outputOptions, std::string dateFormat)
    : outputOptions_(outputOptions), dateFormat_(std::move(dateFormat)) {}

std::string ZarnLogFormatter::format(const ZarnLogMessage& message) const {
    const Options o = outputOptions_;
    std::string line;
    line.reserve(64 + message.text.size());

    if (o.contains(Options::date)) {
        appendPart(line, DateFormatter::dateFormatter(dateFormat_).string(message.timestamp));
    }
    if (o.contains(Options::bundle)) {
        const auto name =
            message.bundle != nullptr ? ZarnLogMessage::shownBundleName(message.bundle) : message.bundleName;
        if (name) appendPart(line, "[" + *name + "]");
    }
    if (o.contains(Options::level)) {
        appendPart(line, "[" + message.level.description() + "]");
    }
    if (o.contains(Options::threadName)) {
        if (message.queueLabel == platform::DispatchQueue::kMainLabel) {
            appendPart(line, "[main]");
        } else if (!message.queueLabel.empty()) {
            appendPart(line, message.queueLabel);
        } else if (!message.threadName.empty()) {
            // A thread that serves no queue has no label; its name (or id) keeps the column filled.
            appendPart(line, message.threadName);
        } else {
            appendPart(line, "thread-" + std::to_string(message.threadID));
        }
    }
    const bool withLine = o.contains(Options::lineNumber);
    if (o.contains(Options::fileName) && !message.file.empty()) {
        std::string part = "[";
        part += lastPathComponent(message.file);
        if (withLine) part += ":" + std::to_string(message.line);
        part += "]";
        appendPart(line, part);
    } else if (withLine && message.line != 0) {
        appendPart(line, "[" + std::to_string(message.line) + "]");
    }
    if (o.contains(Options::functionName) && message.function && !message.function->empty()) {
        appendPart(line, *message.function);
    }
    appendPart(line, ">");
    line += ' ';
    line += message.text;
    return line;
}

}  // namespace QuenmarkLogger
