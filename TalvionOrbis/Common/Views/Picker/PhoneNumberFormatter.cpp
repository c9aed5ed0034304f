/*
 * Reduces typed text to a bounded run of digits and builds the international number. format()
 * applies the digit limit and, for text without a digit, schedules a delayed report to the
 * delegate; the number methods use the current country and ignore the limit. Weak references to
 * shared slots let a late task find out that the formatter or the delegate is gone.
 */
#include "Common/Views/Picker/PhoneNumberFormatter.h"

#include <algorithm>

#include "Common/Views/Picker/PhoneNumberFormatterDelegate.h"

namespace orbis {

// The scheduler must outlive the formatter, whose destructor still cancels reports on it.
PhoneNumberFormatter::PhoneNumberFormatter(platform::Scheduler& scheduler, platform::DispatchQueue& queue)
    : scheduler_(scheduler), queue_(queue), self_(std::make_shared<PhoneNumberFormatter*>(this)) {}

PhoneNumberFormatter::~PhoneNumberFormatter() {
    for (const auto id : pendingReports_) scheduler_.cancel(id);
}

void PhoneNumberFormatter::setMaxDigits(std::optional<int> limit) {
    maxDigits_ = limit ? std::optional<int>(std::max(*limit, 0)) : std::nullopt;
}

void PhoneNumberFormatter::setDelegate(PhoneNumberFormatterDelegate* delegate) {
    delegate_ = delegate ? delegate->weakReference() : std::weak_ptr<PhoneNumberFormatterDelegate*>();
}

PhoneNumberFormatterDelegate* PhoneNumberFormatter::delegate() const {
    const auto slot = delegate_.lock();
    return slot ? *slot : nullptr;
}

QString PhoneNumberFormatter::digits(QStringView text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        // QChar::isDigit() would also let through the digits of other scripts.
        if (c >= u'0' && c <= u'9') result.append(c);
    }
    return result;
}

QString PhoneNumberFormatter::format(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return {};
    QString result = digits(*text);
    // Tested before the cut, so that a limit of 0 empties the text without counting as a
    // rejection.
    if (result.isEmpty()) {
        scheduleRejection();
        return {};
    }
    if (maxDigits_ && result.size() > *maxDigits_) result.truncate(*maxDigits_);
    return result;
}

void PhoneNumberFormatter::scheduleRejection() {
    // The id is only known once scheduled; the task finds itself by a shared slot.
    auto slot = std::make_shared<platform::Scheduler::TimerId>(platform::Scheduler::kNoTimer);
    std::weak_ptr<PhoneNumberFormatter*> weak = self_;
    *slot = scheduler_.after(kRejectionDelay, queue_, [weak, slot] {
        const auto self = weak.lock();
        if (!self) return;
        PhoneNumberFormatter& formatter = **self;
        // The id is removed before the delegate is called, because the delegate may destroy the
        // formatter and nothing here touches it afterwards.
        formatter.pendingReports_.erase(*slot);
        if (auto* d = formatter.delegate()) d->phoneNumberFormatterDidRejectInput(formatter);
    });
    pendingReports_.insert(*slot);
}

namespace {
constexpr int kFallbackMinimumDigits = 5;
constexpr int kFallbackMaximumDigits = 15;

bool hasPossibleLength(const PhoneNumberCountry& country, qsizetype length) {
    const auto& lengths = country.possibleLengths();
    if (lengths.empty()) return length >= kFallbackMinimumDigits && length <= kFallbackMaximumDigits;
    return std::find(lengths.begin(), lengths.end(), length) != lengths.end();
}
}  // namespace

QString PhoneNumberFormatter::nationalSignificantNumber(QStringView text) const {
    QString number = digits(text);
    if (!currentCountry_) return number;
    const QString& prefix = currentCountry_->nationalPrefix();
    if (prefix.isEmpty() || !number.startsWith(prefix)) return number;
    // For the UK, "07700 900123" is 11 digits and leaves 10 without the prefix "0"; if 10 is among
    // the country's lengths the zero goes, giving 7700900123.
    const qsizetype rest = number.size() - prefix.size();
    // A number that is whole only with its first digits (a 10-digit US number starting with 1 does
    // not exist, but a region whose numbers may start with its prefix does) keeps them.
    if (currentCountry_->possibleLengths().empty() || hasPossibleLength(*currentCountry_, rest))
        number.remove(0, prefix.size());
    return number;
}

bool PhoneNumberFormatter::isPossibleNumber(QStringView text) const {
    if (!currentCountry_) return false;
    return hasPossibleLength(*currentCountry_, nationalSignificantNumber(text).size());
}

QString PhoneNumberFormatter::internationalNumber(const std::optional<QString>& text) const {
    if (!text || !currentCountry_) return {};
    // Text without a digit still gives the bare code, such as "+44"; whether the length fits is
    // for isPossibleNumber() to say.
    return u'+' + currentCountry_->code() + nationalSignificantNumber(*text);
}

}  // namespace orbis
