#pragma once
// The HRESULT a member call fails with, for the tests of who may call what: S_OK when it answers.
#include "platform/ComError.h"

namespace dialogtest {

template <typename F>
platform::HRESULT Refusal(F&& call)
{
    try {
        call();
    } catch (const platform::EComError& e) {
        return e.ErrorCode();
    }
    return platform::S_OK;
}

}  // namespace dialogtest
