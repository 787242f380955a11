/*
 * Turns the text of a signing requirement into an identifier and a team, and tests a peer's
 * identity against the two. The text is split into tokens, which must then match one fixed
 * sequence from start to end, so this is no general requirement language. The rest gives call
 * errors their names and bridges built values and wire views, for objects and connections that
 * work with built values.
 */
#include <cctype>
#include <string_view>
#include <vector>

#include "platform/xpc/XPC.hpp"

namespace quorrin::xpc {

namespace {

// The kind keeps a quoted "and" distinct from the bare word; a quoted token's text holds neither
// its quotes nor its escaping backslashes.
struct Token {
    enum class Kind { word, quoted, equals } kind;
    std::string text;
};

// Words, "=" and quoted texts in which a backslash takes the next character literally.
std::expected<std::vector<Token>, std::string> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        // std::isspace is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '=') {
            tokens.push_back({Token::Kind::equals, "="});
            ++i;
        } else if (c == '"') {
            std::string value;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char d = text[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    // A backslash with nothing after it leaves the text unclosed, so it is
                    // reported as unbalanced quotes.
                    if (i == text.size()) break;
                    d = text[i++];
                }
                value.push_back(d);
            }
            if (!closed) return std::unexpected("unbalanced quotes");
            tokens.push_back({Token::Kind::quoted, std::move(value)});
        } else {
            std::size_t start = i;
            // A word also stops at a quote or "=", so leaf[subject.OU]="X" gives the same three
            // tokens with or without spaces around the sign.
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '"' &&
                   text[i] != '=')
                ++i;
            tokens.push_back({Token::Kind::word, std::string(text.substr(start, i - start))});
        }
    }
    return tokens;
}

}  // namespace

std::expected<Requirement, std::string> Requirement::compile(const std::string& text) {
    auto tokens = tokenize(text);
    if (!tokens) return std::unexpected(tokens.error());
    // identifier "<id>" and anchor apple generic and certificate leaf[subject.OU] = "<team>"
    static const std::vector<std::pair<Token::Kind, std::string_view>> form = {
        {Token::Kind::word, "identifier"}, {Token::Kind::quoted, {}},   {Token::Kind::word, "and"},
        {Token::Kind::word, "anchor"},     {Token::Kind::word, "apple"}, {Token::Kind::word, "generic"},
        {Token::Kind::word, "and"},        {Token::Kind::word, "certificate"},
        {Token::Kind::word, "leaf[subject.OU]"}, {Token::Kind::equals, "="}, {Token::Kind::quoted, {}},
    };
    const auto& t = *tokens;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (i >= t.size()) return std::unexpected("requirement ends early");
        // A quoted slot takes whatever text it holds, even none; words and "=" must match exactly,
        // case included.
        if (t[i].kind != form[i].first || (form[i].first != Token::Kind::quoted && t[i].text != form[i].second))
            return std::unexpected("unexpected \"" + t[i].text + "\" in requirement");
    }
    if (t.size() > form.size()) return std::unexpected("unexpected text after the requirement");
    Requirement r;
    // The loop and the size check leave exactly eleven tokens, with the quoted slots of the form
    // at 1 and 10. Changing the form means changing these indexes too.
    r.identifier_ = t[1].text;
    r.team_ = t[10].text;
    return r;
}

bool Requirement::isSatisfiedBy(const PeerIdentity& peer) const {
    // Matching names are not enough: an identity that is not marked as recorded fails whatever it
    // claims.
    return peer.recorded && peer.identifier == identifier_ && peer.teamIdentifier == team_;
}

const char* rawValue(CallError error) {
    switch (error) {
    case CallError::connectionInvalid: return "connectionInvalid";
    case CallError::connectionInterrupted: return "connectionInterrupted";
    case CallError::timedOut: return "timedOut";
    case CallError::peerRefused: return "peerRefused";
    case CallError::invalidMessage: return "invalidMessage";
    }
    // Reached only by a value that no case lists. Without a default label, compilers can warn when
    // a new enumerator is left out.
    return "connectionInvalid";
}

}  // namespace quorrin::xpc

namespace quorrin::xpc {

void ExportedObject::handleView(const std::string& selector, const wire::ValueView& arguments, Reply reply) {
    const PlistValue built = arguments.toValue();
    // Stands in when the arguments are not an array, so the handler then sees an empty list.
    static const PlistValue::Array none;
    handle(selector, built.array() ? *built.array() : none, std::move(reply));
}

void Connection::sendExpectingView(const std::string& selector, const PlistValue::Array& arguments, ViewReply onReply,
                                   std::function<void(CallError)> onError,
                                   std::optional<std::chrono::duration<double>> timeout) {
    // A connection that delivers built values: put the value back on the wire form once.
    send(
        selector, arguments,
        [onReply = std::move(onReply), onError](const PlistValue& value) {
            // The value makes a round trip in memory: encoded as a reply frame, stripped of its
            // frame header, then decoded. Call id 0 is a filler, since only the value is read
            // back.
            std::string frame;
            if (!wire::encodeReply(frame, 0, value)) return onError(CallError::invalidMessage);
            std::vector<std::uint8_t> body(frame.begin() + wire::kFrameHeaderSize, frame.end());
            auto message = wire::DecodedMessage::decode(std::move(body));
            if (!message) return onError(CallError::invalidMessage);
            onReply(message->value());
        },
        onError, timeout);
}

}  // namespace quorrin::xpc
