// SPDX-License-Identifier: MIT
#include "tests/support/TwoHosts.h"

#include "tests/support/OwnNetwork.h"

// Enters the suite's own namespace first, since SecondHost joins its pair to the calling thread's.
QString TwoHosts::Create() {
    if (QString error = EnterOwnNetwork(); !error.isEmpty())
        return error;
    far_ = std::make_unique<SecondHost>();
    return far_->Create();
}
