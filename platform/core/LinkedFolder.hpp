#pragma once
// What a folder of the user's is when its path goes through a symbolic link (a ~/.config
// kept with the user's dotfiles, say): the one rule every program follows, in use and in
// the one-time move alike (Paths applies it to every folder of the layout).
//
// - A link owned by root is the system's (/home -> /usr/home): followed.
// - A link owned by the user is followed when it leads to a folder that exists and is the
//   user's, in a place nobody else can change: every folder above it belongs to root or the
//   user, and none is writable by others (the user's own group aside) unless it is sticky
//   (/tmp), where nobody may rename what is not theirs.
// - Anything else (a link of another user's, a link to a folder that is not the user's or
//   that is missing, more than 40 links) is refused, with the reason.
// The answer is the folder's real path, free of links, so that a program that opens it
// without following any link (the root program's UserFolder) reaches the same folder. A
// part of the path that does not exist yet is kept as it is written.
#include <sys/types.h>

#include <expected>
#include <string>

namespace quorrin::LinkedFolder {

// The real path of `path` (absolute) for `user`; otherwise why it is refused (French).
std::expected<std::string, std::string> resolve(const std::string& path, uid_t user);

}  // namespace quorrin::LinkedFolder
