#pragma once
// Filling a printf-style text template with values, as the localised texts need it:
// "%@" (a text), "%d", "%ld", "%lld" (a whole number, given as its decimal text) take the
// values in order; "%1$@", "%2$lld"… take the value of that position; "%%" is a percent
// sign. Single pass: a value that holds "%@" or "%d" comes through unchanged. A placeholder
// without a value becomes empty; a "%" that starts no placeholder stays as it is.
#include <string>
#include <string_view>
#include <vector>

namespace quorrin::TextTemplate {

std::string fill(std::string_view text, const std::vector<std::string>& values);

}  // namespace quorrin::TextTemplate
