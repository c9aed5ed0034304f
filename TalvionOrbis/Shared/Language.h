#pragma once

#include <string>

namespace orbis {

// A language the application can be shown in. Two languages are the same when their codes are.
struct Language {
    std::string title;
    std::string code;
    std::string description;

    bool operator==(const Language& other) const { return code == other.code; }
};

}  // namespace orbis
