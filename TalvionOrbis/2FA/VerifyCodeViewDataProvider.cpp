/*
 * Builds the ordered list of control types for a flow: the member overload takes the flow from the
 * adapter, and the static one appends types branch by branch, so call order is list order.
 */
#include "2FA/VerifyCodeViewDataProvider.h"

namespace orbis {

std::vector<VerifyCodeViewType> VerifyCodeViewDataProvider::viewTypes() const {
    return adapter ? viewTypes(adapter->flow())
                   : std::vector<VerifyCodeViewType>{VerifyCodeViewType::placeholder};
}

std::vector<VerifyCodeViewType> VerifyCodeViewDataProvider::viewTypes(const VerifyCodeFlow& flow) {
    using Method = TwoFactorAuthMethod::Method;
    std::vector<VerifyCodeViewType> types{VerifyCodeViewType::placeholder};
    // When both flows are set, the set-up wins.
    if (flow.setupFlow) {
        types.push_back(VerifyCodeViewType::enable);
        if (flow.setupFlow->method == Method::sms) {
            types.push_back(VerifyCodeViewType::resend);
            types.push_back(VerifyCodeViewType::timer);
        }
    } else if (flow.authFlow) {
        const Method method = flow.authFlow->method;
        // SMS is tested twice to put the alternate method between the two: SMS with an alternate
        // gives placeholder, resend, alternateMethod, timer, recovery.
        if (method == Method::sms) types.push_back(VerifyCodeViewType::resend);
        if (flow.authFlow->alternateMethod) types.push_back(VerifyCodeViewType::alternateMethod);
        if (method == Method::sms) types.push_back(VerifyCodeViewType::timer);
        if (method != Method::recovery) types.push_back(VerifyCodeViewType::recovery);
    }
    return types;
}

}  // namespace orbis
