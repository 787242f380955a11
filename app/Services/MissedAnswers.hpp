#pragma once
// Forgives one time-out of a daemon that has already answered. The owner calls answered()
// after every successful call and, after a failed one, asks letsPass(): true means "treat
// the daemon as busy and keep the last reading". A second time-out in a row is not
// forgiven; a failure other than a time-out never is, and leaves the allowance untouched.
// No synchronisation of its own: the owner keeps it under its own lock or queue.
#include "app/Services/XPCClientError.hpp"

namespace quorrin {

class MissedAnswers {
public:
    bool letsPass(const XPCClientError& error, bool answeredBefore) {
        if (!XPCClientError::isTimeout(error) || !answeredBefore || missed_) return false;
        missed_ = true;
        return true;
    }
    void answered() { missed_ = false; }

private:
    bool missed_ = false;
};

}  // namespace quorrin
