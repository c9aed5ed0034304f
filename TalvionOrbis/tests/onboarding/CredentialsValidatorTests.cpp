// The two text checks of the sign-in screens: organization identifiers and e-mail addresses.

#include <gtest/gtest.h>

#include "Onboarding/CredentialsValidator.h"

namespace orbis {
namespace {

struct Row {
    QString text;
    bool valid;
};

TEST(CredentialsValidator, OrganizationIdentifiers) {
    const std::vector<Row> rows = {
        {"acme", true},    {"Acme_1.x-y", true}, {"ACME", true},     {"a", true},
        {"acme!", false},  {"açme", false},      {"ac me", false},   {" acme", false},
        {"acme\n", false}, {"", false},          {"acme/..", false}, {"аcme", false} /* Cyrillic a */,
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CredentialsValidator::isValidOrganizationId(row.text), row.valid) << row.text.toStdString();
    }
    EXPECT_FALSE(CredentialsValidator::isValidOrganizationId(std::nullopt));
}

TEST(CredentialsValidator, EmailAddresses) {
    const std::vector<Row> rows = {
        {"user@example.com", true},       {"üser@example.com", true},  // a local part may hold any letter
        {"user@example.cöm", true},                                    // so may the last label
        {"user@examplE.com", true},   // an upper-case last character of a label
        {"user@EXAMPLE.COM", true},   // domains compare case-insensitively
        {"user@exAmple.com", true},       {"j.doe@MyCompany.com", true},
        {"user@exämple.com", false},
        {"user@example", false},       // no dot
        {"user.@example.com", false},  // local part ending in a dot
        {".user@example.com", false},     {"first.last+tag@mail.example.org", true},
        {"user@[192.168.0.1]", true},     {"user@[192.168.0.256]", false},
        {"user@[255.255.255.255]", true}, {"user@[1.2.3.tag:data]", true},
        {"\"a b\"@example.com", false},    // a space is not allowed inside the quotes
        {"\"a\\\"b\"@example.com", true},  // an escaped quote is
        {"user@@example.com", false},     {"user@-example.com", false},
        {"user@example.com ", false},     {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CredentialsValidator::isValidEmail(row.text), row.valid) << row.text.toStdString();
    }
    EXPECT_FALSE(CredentialsValidator::isValidEmail(std::nullopt));
}

TEST(CredentialsValidator, LongTextsAreDecidedWithoutStalling) {
    // Long runs that the patterns could try to split in many ways.
    const QString longLocal = QString(1000, 'a') + "@example.com";
    const QString noAt = QString(1000, 'a');
    const QString dotted = QString("a.").repeated(500) + "@";
    const QString longDomain = "u@" + QString("a-").repeated(500) + "x";
    EXPECT_TRUE(CredentialsValidator::isValidEmail(longLocal));
    EXPECT_FALSE(CredentialsValidator::isValidEmail(noAt));
    EXPECT_FALSE(CredentialsValidator::isValidEmail(dotted));
    EXPECT_FALSE(CredentialsValidator::isValidEmail(longDomain));
    EXPECT_TRUE(CredentialsValidator::isValidOrganizationId(QString(1000, 'a')));
    EXPECT_FALSE(CredentialsValidator::isValidOrganizationId(QString(1000, 'a') + "!"));
}

}  // namespace
}  // namespace orbis
