/*
 * Supplies the queue's handle-independent helpers: refusal reasons, composite map keys and the
 * starting question id.
 */
#include "extension/Decision/ESAskQueue.hpp"

#include <random>

namespace quorrin {

es::AnswerReason ESAskQueueTypes::reasonOf(Refusal refusal) {
    switch (refusal) {
        case Refusal::nobody: return es::AnswerReason::nobodyToAsk;
        case Refusal::tooShort: return es::AnswerReason::tooShort;
        case Refusal::full: return es::AnswerReason::tooManyWaiting;
    }
    return es::AnswerReason::tooManyWaiting;
}

std::string ESAskQueueTypes::key(std::string_view first, std::string_view second) {
    std::string out;
    out.reserve(first.size() + 1 + second.size());
    out.append(first);
    // Keeps apart pairs that plain joining would merge, such as "ab" + "c" and "a" + "bc".
    out.push_back('\0');
    out.append(second);
    return out;
}

std::int64_t ESAskQueueTypes::randomFirstID() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    std::mt19937_64 engine(seed);
    // Starting no higher than 2^61 - 1 leaves nextID_++ ample room below the int64 maximum, 2^63 -
    // 1.
    return std::uniform_int_distribution<std::int64_t>(1, maximumFirstID)(engine);
}

}  // namespace quorrin
