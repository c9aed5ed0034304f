/*
 * Gathers hardware, kernel, distribution and screen facts and lays them out as one block of text.
 * The gathering step fills a struct from system files, uname, sysconf and Qt, and a source that
 * fails leaves its field empty or zero instead of stopping the rest. The formatting step works on
 * the struct alone, so it gives the same text for the same values on any machine.
 */
#include "Logger/SystemInformation.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <vector>

#include "paths/StandardPaths.h"

namespace orbis {
namespace {

const std::string kRule(45, '-');

// Strips blanks and NULs from both ends; text made only of these comes back empty.
std::string trimmed(std::string text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\0'; };
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    return text.substr(start);
}

// The first readable, non-empty file of `candidates`, trimmed (device-tree values end in NUL).
std::string firstReadable(const std::vector<const char*>& candidates) {
    // Order is preference: a later path is tried only when the earlier ones are unreadable or
    // blank.
    for (const char* path : candidates) {
        if (auto content = platform::paths::readFile(path)) {
            auto value = trimmed(*content);
            // Trimming removes only the outer NULs; one left inside ends the value, so "abc", NUL,
            // "def" gives "abc".
            if (auto nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
            if (!value.empty()) return value;
        }
    }
    return {};
}

}  // namespace

std::string prettyNameFromOsRelease(std::string_view content) {
    std::string_view key = "PRETTY_NAME=";
    // Each turn cuts one line off the front; a last line without a newline leaves the rest empty,
    // which ends the loop.
    while (!content.empty()) {
        auto end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
        if (!line.starts_with(key)) continue;
        std::string_view raw = line.substr(key.size());
        while (!raw.empty() && (raw.back() == '\r' || raw.back() == ' ')) raw.remove_suffix(1);
        std::string value;
        // The size check keeps a lone quote character from counting as both the opening and the
        // closing one.
        const bool quoted = raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front();
        if (quoted) raw = raw.substr(1, raw.size() - 2);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Drops the backslash and keeps the character after it; a backslash at the very end
            // has nothing to escape and stays.
            if (raw[i] == '\\' && i + 1 < raw.size()) ++i;  // shell-style escapes: \" \\ \$ \`
            value += raw[i];
        }
        // The first matching line decides, even when its value is empty.
        return value;
    }
    return {};
}

SystemInformation currentSystemInformation() {
    SystemInformation info;
    info.model = firstReadable({"/sys/class/dmi/id/product_name", "/sys/firmware/devicetree/base/model"});

    std::string kernel;
    struct utsname names {};
    if (::uname(&names) == 0) {
        info.architecture = names.machine;
        kernel = names.release;
    }
    // sysconf returns -1 on failure, which becomes 0 here.
    info.processorCores = std::max(0L, ::sysconf(_SC_NPROCESSORS_ONLN));

    std::string pretty;
    // The second path is read only when the first is unreadable or yields no name.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (auto content = platform::paths::readFile(path)) {
            pretty = prettyNameFromOsRelease(*content);
            if (!pretty.empty()) break;
        }
    }
    info.operatingSystem = pretty;
    // Name and release give "Debian, kernel 6.1"; the release alone gives "kernel 6.1"; with
    // neither the field stays empty.
    if (!kernel.empty()) info.operatingSystem += (pretty.empty() ? "kernel " : ", kernel ") + kernel;

    // The cast gives null without an application object or with a console-only one, and the screen
    // is then not queried.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            info.screenWidth = screen->geometry().width();
            info.screenHeight = screen->geometry().height();
        }
    }
    return info;
}

std::string systemInformationText(const SystemInformation& i) {
    const std::string lines[] = {
        "",
        kRule,
        "Talvion Orbis",
        "Model: " + i.model,
        "Architecture: " + i.architecture,
        "Processor cores: " + std::to_string(i.processorCores),
        // Names the system that really runs the application: distribution and kernel.
        "Linux: " + i.operatingSystem,
        "Screen size: " + std::to_string(i.screenWidth) + "x" + std::to_string(i.screenHeight),
        kRule,
    };
    std::string text;
    // Newlines go only between lines, so the text starts with one, after the empty first entry,
    // and ends without one.
    for (std::size_t n = 0; n < std::size(lines); ++n) {
        if (n > 0) text += '\n';
        text += lines[n];
    }
    return text;
}

std::string systemInformation() { return systemInformationText(currentSystemInformation()); }

}  // namespace orbis
