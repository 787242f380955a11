#pragma once
// Lets one report of a refused access through per tool, path and kind of refusal (`what`:
// the operation and how it ended) per minute.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorrin {

class ESBlockedReports {
public:
    static constexpr double quiet = 60;

    ESBlockedReports() = default;
    // Whether to report this refusal now; records it when yes.
    bool shouldReport(const std::optional<std::string>& tool, std::string_view path, double at,
                      std::string_view what = {});
    std::size_t keyCount() const { return last_.size(); }

private:
    std::unordered_map<std::string, double> last_;
};

}  // namespace quorrin
