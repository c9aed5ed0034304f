#pragma once

#include <chrono>

#include "QuenmarkLogger/ZarnLogMessage.h"
#include "bundle/Bundle.h"

namespace QuenmarkLogger::test {

// The main bundle installed by main(): "Talvion Orbis", com.talvion.macos.orbis.
const platform::Bundle& applicationBundle();

// 2024-03-05 14:07:09.123 in the tests' time zone (+0100 in March).
inline Timestamp sampleTime() {
    using namespace std::chrono;
    return sys_days{year{2024} / 3 / 5} + hours(13) + minutes(7) + seconds(9) + milliseconds(123);
}

}  // namespace QuenmarkLogger::test
