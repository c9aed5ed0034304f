#pragma once

#include <optional>
#include <string>

#include <QString>

namespace orbis {

// The two text checks of the sign-in screens. The whole text must match, and none or the empty
// text is never valid. The screens trim white space around the text before they check it.
class CredentialsValidator {
  public:
    // ASCII letters, digits, dots, underscores and hyphens.
    static constexpr const char* kOrganizationIdPattern = "([a-zA-Z0-9._-])+";

    static bool isValidOrganizationId(const std::optional<QString>& text);
    // A dotted local part of letters (any script), digits and the usual symbols, or a quoted one;
    // then a domain whose labels before a dot start and end with a letter or digit and hold only
    // ASCII letters of either case, digits and hyphens in between (the last label may hold any letter),
    // or a bracketed IPv4 address or tagged literal.
    static bool isValidEmail(const std::optional<QString>& text);
    // `pattern` is anchored at both ends of the text.
    static bool matches(const std::optional<QString>& text, const QString& pattern);

    static const QString& emailPattern();
};

}  // namespace orbis
