#include "Shared/EndpointSecurity/ESQuestion.hpp"

#include "Shared/EndpointSecurity/ESWire.hpp"

namespace quorrin {

PlistValue::Dictionary ESQuestion::dictionary() const {
    return PlistValue::Dictionary{
        {"id", PlistValue(id)},
        {"tool", PlistValue(tool)},
        {"zone", PlistValue(zone)},
        {"path", PlistValue(path)},
        {"program", PlistValue(program)},
        {"pid", PlistValue(static_cast<std::int64_t>(pid))},
        {"closesAt", PlistValue(closesAt)},
    };
}

std::optional<ESQuestion> ESQuestion::from(const PlistValue& d) {
    auto id = eswire::int64For(d, "id");
    if (!id) return std::nullopt;
    auto tool = d.stringFor("tool");
    if (!tool) return std::nullopt;
    auto zone = d.stringFor("zone");
    if (!zone) return std::nullopt;
    auto path = d.stringFor("path");
    if (!path) return std::nullopt;
    auto closesAt = eswire::realFor(d, "closesAt");
    if (!closesAt) return std::nullopt;
    ESQuestion q;
    q.id = *id;
    q.tool = std::move(*tool);
    q.zone = std::move(*zone);
    q.path = std::move(*path);
    q.closesAt = *closesAt;
    q.program = d.stringFor("program").value_or("");
    q.pid = eswire::int32For(d, "pid").value_or(0);
    return q;
}

PlistValue::Dictionary ESQuestion::pollReply(const std::optional<ESQuestion>& question) {
    if (!question) return {};
    return PlistValue::Dictionary{{"question", PlistValue(question->dictionary())}};
}

std::optional<ESQuestion> ESQuestion::fromPollReply(const PlistValue& reply) {
    auto* entry = reply.find("question");
    if (!entry || !entry->isDictionary()) return std::nullopt;
    return from(*entry);
}

namespace {
constexpr std::array<std::pair<ESAnswer, const char*>, 4> kAnswers{{
    {ESAnswer::refuse, "refuse"},
    {ESAnswer::once, "once"},
    {ESAnswer::hour, "hour"},
    {ESAnswer::always, "always"},
}};
}  // namespace

const char* rawValue(ESAnswer answer) {
    for (const auto& [a, raw] : kAnswers)
        if (a == answer) return raw;
    return "";
}

std::optional<ESAnswer> esAnswerFrom(std::string_view raw) {
    for (const auto& [a, text] : kAnswers)
        if (raw == text) return a;
    return std::nullopt;
}

}  // namespace quorrin
