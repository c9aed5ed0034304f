#pragma once

#include <memory>

#include "QuenmarkLogger/FileLoggerProtocol.h"
#include "QuenmarkLogger/ZarnLogFileManager.h"
#include "QuenmarkLogger/ZarnLogFormatter.h"

namespace QuenmarkLogger {

class RollingFileLogger;  // the file sink; private to the library

// Builds the file sink of a proxy from its option sets.
class ZarnLoggerFactoryProtocol {
public:
    virtual ~ZarnLoggerFactoryProtocol() = default;
    virtual ZarnLogFormatter::Options fileLogFormatterOptions() const = 0;
    virtual ZarnLogFormatter::Options consoleLogFormatterOptions() const = 0;
    // A rolling file sink over `fileManager`, formatting with the file options.
    virtual std::shared_ptr<RollingFileLogger> makeFileLogger(std::shared_ptr<const ZarnLogFileManager> fileManager) const = 0;
};

class ZarnLoggerFactory final : public ZarnLoggerFactoryProtocol {
public:
    ZarnLoggerFactory(ZarnLogFormatter::Options fileLogFormatterOptions = ZarnLogFormatter::Options::file,
                      ZarnLogFormatter::Options consoleLogFormatterOptions = ZarnLogFormatter::Options::console,
                      RollingFileLimits limits = {});

    ZarnLogFormatter::Options fileLogFormatterOptions() const override { return fileOptions_; }
    ZarnLogFormatter::Options consoleLogFormatterOptions() const override { return consoleOptions_; }
    const RollingFileLimits& limits() const { return limits_; }
    std::shared_ptr<RollingFileLogger> makeFileLogger(std::shared_ptr<const ZarnLogFileManager> fileManager) const override;

private:
    ZarnLogFormatter::Options fileOptions_;
    ZarnLogFormatter::Options consoleOptions_;
    RollingFileLimits limits_;
};

}  // namespace QuenmarkLogger
