#pragma once
// Canonical-equivalence helpers for the path tests of the Protection rules: two texts
// that differ only in precomposed versus decomposed letters compare equal once both are
// in composed form (NFC). "/" never combines with a neighbour, so prefix and "/"-boundary
// tests on composed forms are canonical-equivalence tests. The composition itself is
// TextServices'; this adds a view that spares the authorisation path any copy of ASCII
// text (nearly every path).
#include <string>
#include <string_view>

namespace quorrin::esunicode {

// The composed form of `text`: `text` itself when it is ASCII (or not valid UTF-8, which
// is compared byte for byte); otherwise written to `storage` and viewed there.
std::string_view composed(std::string_view text, std::string& storage);
std::string composed(std::string_view text);

}  // namespace quorrin::esunicode
