#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../logger/LoggerTestSupport.h"
#include "DB/LocalDatabase.h"
#include "VPN/VPNWrapperLogger.h"
#include "testing/TestSupport.h"

namespace orbis::testing {

// The lines the application's logger wrote since the watch was made.
class LogWatch {
public:
    LogWatch() : start_(logFileContent().size()) {}
    std::string text() const {
        std::string content = logFileContent();
        return content.size() > start_ ? content.substr(start_) : std::string();
    }
    std::size_t count(const std::string& needle) const {
        std::string all = text();
        std::size_t n = 0;
        for (auto pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + 1)) ++n;
        return n;
    }

private:
    std::size_t start_;
};

// Keeps the VPN layer's lines (the keychain items' VPN credential lines go there).
struct RecordingVPNLogger final : VPNWrapperLogger {
    void info(const std::string& text) override { lines.push_back(text); }
    void debug(const std::string& text) override { lines.push_back(text); }
    void error(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// A database in a throwaway home. The logger is created first (see LoggerFirst), so its folder
// stays in the process's own home.
class DatabaseTest : public ::testing::Test {
protected:
    DatabaseTest() : database(std::make_unique<LocalDatabase>()) {}

    std::filesystem::path dataFolder() const { return home.path() / ".local/share/com.talvion.macos.orbis"; }
    std::filesystem::path databaseFile() const { return dataFolder() / "default.realm"; }

    // Rows of a table, counted over the raw database.
    std::int64_t rowCount(const std::string& table) const {
        std::int64_t n = -1;
        database->read([&](DatabaseConnection& c) {
            n = c.sqlite().execAndGet("SELECT COUNT(*) FROM \"" + table + "\"").getInt64();
        });
        return n;
    }

    LogWatch log;
    platform::testing::TemporaryHome home;
    std::unique_ptr<LocalDatabase> database;
};

}  // namespace orbis::testing
