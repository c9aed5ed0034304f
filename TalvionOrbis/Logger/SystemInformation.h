#pragma once

#include <string>
#include <string_view>

namespace orbis {

// What the launch log says about the machine.
struct SystemInformation {
    std::string model;            // the hardware's product name; empty when unreadable
    std::string architecture;     // the kernel's machine name, e.g. "x86_64"
    long processorCores = 0;      // processors online
    std::string operatingSystem;  // e.g. "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64"
    int screenWidth = 0;          // the primary screen; 0x0 without a GUI application or screen
    int screenHeight = 0;
};

// Reads the running machine. Call on the main thread (the screen belongs to the GUI application).
SystemInformation currentSystemInformation();

// The nine-line block the application writes once at launch: an empty line (so the block starts
// below the line's prefix), 45 hyphens, the application's name, model, architecture, cores,
// operating system, screen size, 45 hyphens; joined by newlines.
std::string systemInformationText(const SystemInformation& information);

// systemInformationText(currentSystemInformation()).
std::string systemInformation();

// The PRETTY_NAME value of an os-release file's content (quotes and escapes removed); empty when
// the file has none.
std::string prettyNameFromOsRelease(std::string_view content);

}  // namespace orbis
