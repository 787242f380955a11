#pragma once
// Path-component rules of the Endpoint Security model (text only; nothing touches the
// file system): the last component and the parent, with trailing slashes ignored.
#include <string>
#include <string_view>

namespace quorrin::espath {

// "/a/b/" gives "b", "/" gives "/", "" gives "".
std::string_view lastComponent(std::string_view path);
// "/a/b/c" gives "/a/b", "/a/b/" gives "/a", "/a" gives "/", "/" gives "/", "a" gives "".
std::string_view removingLastComponent(std::string_view path);

}  // namespace quorrin::espath
