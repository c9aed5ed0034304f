#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Logger/AppLogger.h"
#include "bundle/Bundle.h"
#include "paths/StandardPaths.h"

namespace orbis::testing {

const platform::Bundle& testApplicationBundle();
const std::filesystem::path& temporaryHome();

// Everything the application's logger has written so far, after waiting for it to reach the file.
inline std::string logFileContent() {
    EXPECT_TRUE(appLogger().flush());
    return platform::paths::readFile(QuenmarkLogger::Logger::currentLogFileURL()).value_or("");
}

}  // namespace orbis::testing
