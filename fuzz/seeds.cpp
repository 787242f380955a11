// Writes seed inputs the fixtures cannot give: wire frames, a binary property list and a
// user-defaults file holding every kind of value. Usage: quorrin_fuzz_seeds <folder>
// (files go to <folder>/<target>/).
#include <cstdio>
#include <filesystem>

#include "FuzzInput.hpp"
#include "platform/core/PlistJSON.hpp"
#include "platform/core/PlistSerialization.hpp"
#include "platform/xpc/XPCWire.hpp"

using namespace quorrin;

namespace {

PlistValue sample() {
    PlistValue::Dictionary nested{{"n", PlistValue(std::int64_t{-7})}, {"r", PlistValue(2.5)}};
    PlistValue::Array list{PlistValue("a"), PlistValue(true), PlistValue(nested)};
    return PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", PlistValue("com.example.app")},
                                             {"list", PlistValue(list)},
                                             {"data", PlistValue(PlistValue::Data{0, 1, 2, 255})},
                                             {"date", PlistValue(PlistDate{1.7e9})},
                                             {"$odd", PlistValue(PlistValue::Dictionary{{"$data", PlistValue("x")}})}});
}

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
    auto body = [](const std::string& frame) { return frame.substr(kFrameHeaderSize); };
    if (auto f = encodeRequest(1, "ping:", PlistValue::Array{value})) put(folder, "xpc_wire", "request", body(*f));
    if (auto f = encodeReply(2, value)) put(folder, "xpc_wire", "reply", body(*f));
    put(folder, "xpc_wire", "error", body(encodeError(3, ErrorCode::refused)));
    if (auto v = encodeValue(value)) put(folder, "xpc_wire", "value", *v);
    put(folder, "plist", "binary.plist", PlistSerialization::binary(value));
    put(folder, "plist", "xml.plist", PlistSerialization::xml(value));
    put(folder, "user_defaults", "all-kinds.json", PlistJSON::toJSON(value).dump());
    return 0;
}
