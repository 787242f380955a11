#pragma once
// Where Quorrin's own programs and files lie, found from one of its programs' path. Two forms:
//
//   installed (the package, `cmake --install`), under a prefix <P> such as /usr:
//     <P>/libexec/quorrin/Quorrin, QuorrinDaemon, fr.quorrin.app.endpointsecurity and its
//                         starter (the app is on the PATH through <P>/bin/Quorrin, a link)
//     <P>/lib/quorrin/CodeIdentities.plist               the programs' identity record
//     <P>/share/quorrin/Info.plist                       the version information
//     <P>/share/quorrin/fr.quorrin.app.endpointsecurity.plist   the root program's
//
//   the build's app bundle (what tests and a run from the build tree use), <B> = <X>.app:
//     <B>/Contents/MacOS/Quorrin, QuorrinDaemon
//     <B>/Contents/Library/SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension/
//        Contents/MacOS/fr.quorrin.app.endpointsecurity (and Contents/Info.plist)
//     <B>/Contents/_CodeSignature/CodeIdentities.plist, <B>/Contents/Info.plist
//     and the starter beside <B>.
//
// Both are judged on the path alone; nothing is read from disk.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

class Installation {
public:
    enum class Form { installed, bundle };

    static constexpr std::string_view extensionName = "fr.quorrin.app.endpointsecurity";
    static constexpr std::string_view starterName = "fr.quorrin.app.endpointsecurity-start";

    static Installation installedUnder(std::string prefix);
    static Installation bundleAt(std::string bundlePath);
    // The installation a program at `executablePath` (absolute) belongs to: "<P>/libexec/quorrin/<name>"
    // or "<B>/Contents/MacOS/<name>" (the root program's own bundle, inside an app bundle's
    // Contents, is that app bundle's); nothing for a program anywhere else.
    static std::optional<Installation> containing(const std::string& executablePath);
    // The running program's (its /proc/self/exe).
    static std::optional<Installation> ofRunningProgram();

    Form form() const { return form_; }
    // <P> or <B>.
    const std::string& root() const { return root_; }

    // The program `name` (Quorrin, QuorrinDaemon) of this installation.
    std::string program(std::string_view name) const;
    // The root program, its own version information, and its starter under systemd.
    std::string extensionProgram() const;
    std::string extensionInfoPlist() const;
    std::string starter() const;
    // The app's version information.
    std::string infoPlist() const;
    // The identity record of the programs; the paths it lists are relative to root().
    std::string identityRecord() const;
    // The folders ("/"-terminated) whose files are this installation's own code.
    std::vector<std::string> codeFolders() const;

    bool operator==(const Installation&) const = default;

private:
    Installation(Form form, std::string root) : form_(form), root_(std::move(root)) {}
    Form form_;
    std::string root_;
};

}  // namespace quorrin
