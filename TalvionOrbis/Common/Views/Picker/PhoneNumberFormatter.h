#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>

#include <QString>

#include "Common/Views/Picker/PhoneNumberCountry.h"
#include "dispatch/DispatchQueue.h"
#include "time/Scheduler.h"

namespace orbis {

class PhoneNumberFormatterDelegate;

// The rule behind the phone input's text: whatever is typed or pasted is reduced to the ASCII
// digits 0–9 (spaces, signs, brackets, letters and the digits of other scripts all go) and cut at
// `maxDigits`. Text that is not empty but holds no digit is reported to the delegate 0.1 s later on
// the scheduler and queue given, so the report lands after the input has shown the emptied text;
// a formatter destroyed before then reports nothing. The formatter also builds the international
// number in E.164: "+", the selected country's dialling code and the national significant number,
// which is the digits typed less the country's trunk prefix ("07700 900123" in the UK is
// +447700900123; Italy has no trunk prefix and keeps its 0). Main thread only.
class PhoneNumberFormatter {
  public:
    static constexpr std::chrono::milliseconds kRejectionDelay{100};

    explicit PhoneNumberFormatter(platform::Scheduler& scheduler = platform::Scheduler::system(),
                                  platform::DispatchQueue& queue = platform::DispatchQueue::main());
    ~PhoneNumberFormatter();
    PhoneNumberFormatter(const PhoneNumberFormatter&) = delete;
    PhoneNumberFormatter& operator=(const PhoneNumberFormatter&) = delete;

    // The most digits format() keeps; none: no limit. A negative limit counts as 0.
    std::optional<int> maxDigits() const { return maxDigits_; }
    void setMaxDigits(std::optional<int> limit);

    // Whose dialling code prefixes the international number; none at first.
    const std::shared_ptr<const PhoneNumberCountry>& currentCountry() const { return currentCountry_; }
    void setCurrentCountry(std::shared_ptr<const PhoneNumberCountry> country) {
        currentCountry_ = std::move(country);
    }

    // Held weakly.
    void setDelegate(PhoneNumberFormatterDelegate* delegate);
    PhoneNumberFormatterDelegate* delegate() const;

    // The digits to show. No text or the empty text gives "" and reports nothing.
    QString format(const std::optional<QString>& text);
    // "+" + the current country's code + the national significant number of the text (no limit
    // applied); "" without text or without a country.
    QString internationalNumber(const std::optional<QString>& text) const;
    // The digits of the text, less the current country's trunk prefix when they start with it and
    // what follows it has a length the country's numbers can have (or the country lists none).
    QString nationalSignificantNumber(QStringView text) const;
    // Whether the national significant number has a length the current country's numbers can have;
    // for a country that lists no lengths, 5 to 15 digits. False without a country.
    bool isPossibleNumber(QStringView text) const;

    // The ASCII digits of `text`, in order.
    static QString digits(QStringView text);

  private:
    void scheduleRejection();

    platform::Scheduler& scheduler_;
    platform::DispatchQueue& queue_;
    std::shared_ptr<PhoneNumberFormatter*> self_;
    std::optional<int> maxDigits_;
    std::shared_ptr<const PhoneNumberCountry> currentCountry_;
    std::weak_ptr<PhoneNumberFormatterDelegate*> delegate_;
    std::set<platform::Scheduler::TimerId> pendingReports_;
};

}  // namespace orbis
