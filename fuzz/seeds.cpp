// Writes seed inputs the fixtures cannot give: wire frames, a binary property list, a
// user-defaults file holding every kind of value, information files whose objects are
// referred to many times, and extension manifests whose placeholders multiply. Usage: quorrin_fuzz_seeds <folder>
// (files go to <folder>/<target>/).
#include <cstdio>
#include <filesystem>

#include "FuzzInput.hpp"
#include "platform/core/PlistJSON.hpp"
#include "platform/core/PlistSerialization.hpp"
#include "platform/xpc/XPCWire.hpp"
#include "tests/support/BinaryPlistBuilder.hpp"

using namespace quorrin;

namespace {

// One value mixing texts, a boolean, a negative integer, a real, raw bytes, a date and nested
// containers, so that each seed built from it takes a reader through all of them. Its bundle
// identifier gives the bundle_info target something to look up.
PlistValue sample() {
    PlistValue::Dictionary nested{{"n", PlistValue(std::int64_t{-7})}, {"r", PlistValue(2.5)}};
    PlistValue::Array list{PlistValue("a"), PlistValue(true), PlistValue(nested)};
    return PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", PlistValue("com.example.app")},
                                             {"list", PlistValue(list)},
                                             {"data", PlistValue(PlistValue::Data{0, 1, 2, 255})},
                                             {"date", PlistValue(PlistDate{1.7e9})},
                                             {"$odd", PlistValue(PlistValue::Dictionary{{"$data", PlistValue("x")}})}});
}

// Makes the target's folder when it is missing, so the seeds can be written in any order; a seed
// of the same name is replaced, and a failed write aborts the program.
void put(const std::filesystem::path& folder, const std::string& target, const std::string& name, std::string_view bytes) {
    std::filesystem::create_directories(folder / target);
    fuzz::writeFile((folder / target / name).string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::filesystem::path folder = argv[1];
    PlistValue value = sample();
    using namespace xpc::wire;
    // The xpc_wire target takes a message body, not a whole frame, so the header is cut off;
    // otherwise its bytes would be read as the start of the body.
    auto body = [](const std::string& frame) { return frame.substr(kFrameHeaderSize); };
    // Encoding a request, a reply or a bare value can give no result; that seed is then skipped
    // and the others are still written.
    if (auto f = encodeRequest(1, "ping:", PlistValue::Array{value})) put(folder, "xpc_wire", "request", body(*f));
    if (auto f = encodeReply(2, value)) put(folder, "xpc_wire", "reply", body(*f));
    put(folder, "xpc_wire", "error", body(encodeError(3, ErrorCode::refused)));
    if (auto v = encodeValue(value)) put(folder, "xpc_wire", "value", *v);
    put(folder, "plist", "binary.plist", PlistSerialization::binary(value));
    put(folder, "plist", "xml.plist", PlistSerialization::xml(value));
    put(folder, "user_defaults", "all-kinds.json", PlistJSON::toJSON(value).dump());

    put(folder, "bundle_info", "binary.plist", PlistSerialization::binary(value));
    put(folder, "bundle_info", "xml.plist", PlistSerialization::xml(value));
    // An array of 2^16 references to one integer, and three references to a 1 MiB string.
    auto repeating = [](std::uint64_t count, int refSize, auto item) {
        return test::BinaryPlistBuilder::informationFile("com.seed", count, refSize, item);
    };
    // 65,536 references of 3 bytes each take 196,608 bytes of the file, though they all lead to a
    // single integer.
    put(folder, "bundle_info", "elements.plist", repeating(1u << 16, 3, [](auto& b) { return b.integer(1); }));
    // The file stays near 1 MiB, while a reader that copies the string at each reference would
    // hold 3 MiB.
    put(folder, "bundle_info", "shared.plist",
        repeating(3, 1, [](auto& b) { return b.ascii(std::string(1u << 20, 's')); }));

    // Manifest, NUL, settings: 100 placeholders of a list of 100 empty strings.
    std::string args;
    // Each turn adds two arguments, 200 in all: one that is only the list's placeholder, and one
    // that joins two placeholders in a single text.
    for (int i = 0; i < 100; ++i) args += std::string(i ? "," : "") + "\"${user_config.a}\", \"${__dirname}/${user_config.b}\"";
    std::string list;
    for (int i = 0; i < 100; ++i) list += std::string(i ? "," : "") + "\"\"";
    const std::string manifest = R"({"name": "n", "display_name": "d", "server": {"mcp_config": {"command": "node", "args": [)" +
                                 args + R"(], "env": {"E": "${user_config.b}${user_config.a}"}}}})";
    const std::string settings = R"({"isEnabled": true, "userConfig": {"a": [)" + list + R"(], "b": "value"}})";
    // The NUL is added as a character, since a "\0" literal would append nothing; the target
    // splits its input there, and neither text holds another.
    put(folder, "extension_templates", "multiplying", manifest + '\0' + settings);
    return 0;
}
