#pragma once
// Where the current user's folders are. The home folder comes from $HOME (so tests run
// against a temporary home); only when it is unset or empty, from the password database.
#include <string>

namespace quorrin {

struct Paths {
    static std::string home();
    // $HOME/Library/<sub>, the macOS-style library folder the programs keep their files in.
    static std::string library(const std::string& sub = {});
};

}  // namespace quorrin
