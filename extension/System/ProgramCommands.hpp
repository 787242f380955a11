#pragma once
// The root program's command line: the one-argument commands it takes besides running (the
// privileged steps of the app's activation and of the package's removal, and its
// provenance marks), and its usage text, which names each of them, in French and in
// English. `--help` and `--version` are ProgramOptions'.
#include <optional>
#include <span>
#include <string_view>

#include "platform/core/ProgramOptions.hpp"

namespace quorrin::ProgramCommands {

enum class Command { run, installService, removeService, removeToolGroups, provenance, clearProvenance };

struct Option {
    Command command;
    std::string_view name;  // "--install-service"…
    bool takesFiles;        // followed by one file or more
};

// Every command but `run`, as the usage text names them.
std::span<const Option> options();

// What `argv` asks for: `run` without arguments, the command its first argument names
// (with at least one file after a command that takes files), or nothing: an argument this
// program does not know.
std::optional<Command> parse(int argc, const char* const* argv);

// The usage text, French and English.
const ProgramOptions::Usage& usage();

}  // namespace quorrin::ProgramCommands
