#pragma once
// Recognition of the AI command-line tools from what a process runs and its first arguments.
// One rule serves both questions: which tool's run a process starts (`identify`), and, before
// a program runs, whether its execution could start one (`mayStartRun`, always true of what
// `identify` could recognise, whatever the arguments turn out to be).
//
// A program is known by its file where its file could be read (ESExecutable: the same file,
// build or content as a known interpreter, the system's ELF interpreter, a tool's program),
// and by its names besides: the path the kernel names, a memfd's name, a deleted file's name.
// A name never takes away what the file says.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

// What runs: the executable as the kernel names it (/proc/<pid>/exe, the file of an
// execution), and what its file was found to be.
struct ESExecutable {
    std::string path;
    // The name of the known program whose file, build or content this file is ("node" for a
    // renamed copy of node, "claude" for a copy of a tool's program run from a memfd).
    std::optional<std::string> sameAs{};
    // The system's ELF interpreter (the dynamic loader), or a copy of it.
    bool loader{false};
    // Its file was looked for and could not be read (gone, or not readable): what it is
    // cannot be told yet.
    bool unread{false};
    // The tool whose run wrote its file (Provenance).
    std::optional<std::string> madeBy{};
    bool operator==(const ESExecutable&) const = default;
};

// What else an execution is started with besides its program and arguments, where it was
// read. Each part unset: not looked at.
struct ESStartContext {
    // NODE_OPTIONS of its environment (node reads options from it before its arguments);
    // asked only of node.
    std::function<std::optional<std::string>()> nodeOptions{};
    // A path named by its arguments, as the process reaches it with every link resolved (an
    // empty text: not reached).
    std::function<std::string(std::string_view path)> resolved{};
    // The tool whose run wrote the file a path names, as the process reaches it.
    std::function<std::optional<std::string>(std::string_view path)> madeBy{};
};

struct ESToolRules {
    // The most elements of a process's argument list (program name first) that recognition
    // looks at; callers need not pass more.
    static constexpr std::size_t maximumArguments = 64;

    // Program names whose arguments are inspected (exact, case-sensitive); a program whose
    // name begins with one ("node22", "python3.12") is inspected too.
    static const std::vector<std::string>& interpreters();
    // The programs whose copies under another name are still that program (known by their
    // content): the interpreters, the shells, and the others that run a script they are
    // handed (perl, ruby, awk…).
    static std::vector<std::string_view> namesKnownByContent();

    // What a path named in a process's arguments is, as that process would open it (the
    // loader's program). Unset: known by its name alone.
    using FileAt = std::function<ESExecutable(std::string_view path)>;

    // The tool identifier of a process, from what it runs and its arguments (program name
    // first):
    // - a tool's program (by its file, its path or its name);
    // - the dynamic loader: the program it runs (its first argument after the loader's own
    //   options), judged as if executed with the arguments that follow;
    // - an interpreter: the three arguments after the program name are looked at, and then
    //   every file or text it loads code from, as it reads its arguments: the script after its
    //   own options (past the values of those that take one), and the values of those that
    //   load code (node's -r/--require, --import, --loader, -e/--eval, -p/--print; python's
    //   -c), with node's from NODE_OPTIONS too. Each is known by its text, by its path with
    //   links resolved, and by the tool whose run wrote it (`context`).
    static std::optional<std::string> identify(const ESExecutable& executable, const std::vector<std::string>& arguments,
                                               const FileAt& fileAt = {}, const ESStartContext& context = {});
    // The same, known by its path alone.
    static std::optional<std::string> identify(std::string_view executable, const std::vector<std::string>& arguments);
    // Whether executing that program could start an AI tool's run, whatever its arguments:
    // every program `identify` may recognise (a tool's program, the loader, an interpreter),
    // and one whose file could not be read.
    static bool mayStartRun(const ESExecutable& executable);
    static bool mayStartRun(std::string_view executable);
    // Whether executing that program with those arguments, known before it runs, starts a
    // run: an interpreter by what `identify` makes of its arguments; anything else that
    // `mayStartRun` says could (the loader, whose program is opened later; a tool's program; a
    // file not read) does.
    static bool startsRun(const ESExecutable& executable, const std::vector<std::string>& arguments,
                          const ESStartContext& context = {});

    // Whether that program runs code it loads from files: an interpreter (node, python… and
    // their copies), the dynamic loader, or one whose file could not be read.
    static bool runsCode(const ESExecutable& executable);
    // The tool whose npm package (its main one) holds `path`, and that package's folder (the
    // path up to the package's name): nothing for a path in no tool's package.
    struct Package {
        std::string tool;
        std::string folder;
        bool operator==(const Package&) const = default;
    };
    static std::optional<Package> packageOf(std::string_view path);

    // What an interpreter named `name` loads code from, as it reads these arguments (program
    // name first) and, for node, NODE_OPTIONS: the script's path and the values of the
    // options that load code, in order. An option it does not know that may take a value
    // makes the next two words candidates.
    struct Loaded {
        std::string text;
        bool path = true;  // a file's path (false: code given as text, -e's say)
        bool operator==(const Loaded&) const = default;
    };
    static std::vector<Loaded> loadedBy(std::string_view name, const std::vector<std::string>& arguments,
                                        const std::optional<std::string>& nodeOptions = std::nullopt);
    // NODE_OPTIONS split into words as node splits it (spaces; double quotes group, a
    // backslash inside them keeps the next character).
    static std::vector<std::string> nodeOptionWords(std::string_view value);

    // The index in `arguments` (program name first) of the program the dynamic loader is
    // asked to run, past the loader's own options; nothing when there is none in them.
    static std::optional<std::size_t> loaderProgram(const std::vector<std::string>& arguments);
    // The names a program goes by: the last part of its path, or for a memfd
    // ("/memfd:node (deleted)") or a deleted file ("/tmp/x (deleted)") the name it was given.
    static std::string_view nameOf(std::string_view path);

private:
    struct Kind;
    static Kind kindOf(const ESExecutable& executable);
    static std::optional<std::string> toolForProgram(std::string_view name, std::string_view path);
    static std::optional<std::string> toolForScript(std::string_view argument);
    // The tool whose npm package folder (or one of its per-platform packages), or whose pip
    // distribution's pipx environment, holds `path`.
    static std::optional<std::string> toolForPackageFolder(std::string_view path);
    static std::optional<std::string> identify(const ESExecutable& executable, const std::vector<std::string>& arguments,
                                               const FileAt& fileAt, const ESStartContext& context, int depth);
};

}  // namespace quorrin
