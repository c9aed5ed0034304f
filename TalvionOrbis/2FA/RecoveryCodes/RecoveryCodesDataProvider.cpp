/*
 * Cuts the flat list of codes into rows by index: each index divisible by the row size opens a
 * row, so 10 codes give 4, 4 and 2.
 */
#include "2FA/RecoveryCodes/RecoveryCodesDataProvider.h"

#include <QString>

namespace orbis {

std::vector<std::vector<std::string>> RecoveryCodesDataProvider::rows() const {
    std::vector<std::vector<std::string>> result;
    for (std::size_t i = 0; i < codesList.codes.size(); ++i) {
        if (i % kCodesPerRow == 0) result.emplace_back();
        result.back().push_back(QString::fromStdString(codesList.codes[i].code).toUpper().toStdString());
    }
    return result;
}

}  // namespace orbis
