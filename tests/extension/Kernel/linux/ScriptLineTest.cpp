// The "#!" line of a script, read from its first bytes as the kernel reads it.
#include <gtest/gtest.h>

#include "extension/Kernel/linux/ScriptLine.hpp"

namespace quorrin::es::kernel {
namespace {

using namespace std::string_literals;

TEST(ScriptLine, ReadsThePathAndOneArgumentAsTheKernelDoes) {
    struct Case {
        std::string head;
        std::optional<ScriptLine> line;
    };
    const std::string path253(253, 'a');
    const Case cases[] = {
        {"#!/usr/bin/python3\nprint(1)\n", ScriptLine{"/usr/bin/python3"}},
        // Spaces and tabs around the path and at the line's end go; those inside the argument stay.
        {"#! \t/usr/bin/env  python3 \t\n", ScriptLine{"/usr/bin/env", "python3"}},
        {"#!/usr/bin/env -S node --no-warnings\n", ScriptLine{"/usr/bin/env", "-S node --no-warnings"}},
        {"#!python3\n", ScriptLine{"python3"}},
        // A carriage return is part of the line.
        {"#!/bin/bash\r\n", ScriptLine{"/bin/bash\r"}},
        // No newline: the file's end (or a NUL) ends the line; the argument ends at a NUL.
        {"#!/usr/bin/node", ScriptLine{"/usr/bin/node"}},
        {"#!/x -a\0b\n"s, ScriptLine{"/x", "-a"}},
        {"#!/usr/bin/python3\0 -x\n"s, ScriptLine{"/usr/bin/python3"}},
        // Past the 256 bytes read: the argument is cut, the path never is.
        {"#!/usr/bin/python3 " + std::string(300, 'x') + "\n", ScriptLine{"/usr/bin/python3", std::string(236, 'x')}},
        {"#!" + path253 + " \n", ScriptLine{path253}},
        {"#!" + path253 + "b\n", std::nullopt},
        {"#!" + std::string(300, 'a') + "\n", std::nullopt},
        // No interpreter.
        {"#!\n", std::nullopt},
        {"#!  \t \nprint(1)\n", std::nullopt},
        {"#!" + std::string(300, ' '), std::nullopt},
        {"#!\0/bin/sh\n"s, std::nullopt},
        {"# !/bin/sh\n", std::nullopt},
        {"\x7f" "ELF\x02\x01\x01", std::nullopt},
        {"#", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ScriptLine::parse(c.head), c.line) << "head: " << c.head.substr(0, 40);
}

}  // namespace
}  // namespace quorrin::es::kernel
