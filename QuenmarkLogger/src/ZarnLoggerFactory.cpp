/*
 * Builds rolling file loggers from formatter options and size limits fixed at construction, so
 * loggers from one factory differ only in the file manager the caller passes in.
 */
#include "QuenmarkLogger/ZarnLoggerFactory.h"

#include "RollingFileLogger.h"

namespace QuenmarkLogger {

ZarnLoggerFactory::ZarnLoggerFactory(ZarnLogFormatter::Options fileLogFormatterOptions,
                                     ZarnLogFormatter::Options consoleLogFormatterOptions, RollingFileLimits limits)
    : fileOptions_(fileLogFormatterOptions), consoleOptions_(consoleLogFormatterOptions), limits_(limits) {}

std::shared_ptr<RollingFileLogger> ZarnLoggerFactory::makeFileLogger(
    std::shared_ptr<const ZarnLogFileManager> fileManager) const {
    // Only the file options reach this formatter, with the default date format; consoleOptions_ is
    // not used here. The method is const and builds a new logger on each call.
    return std::make_shared<RollingFileLogger>(std::move(fileManager),
                                               ZarnLogFormatter(fileOptions_, ZarnLogFormatter::kDefaultDateFormat),
                                               limits_);
}

}  // namespace QuenmarkLogger
