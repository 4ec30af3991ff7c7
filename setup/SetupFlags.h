// The flags of one run, as the command line sets them.
#pragma once

#include <cstdint>

enum OutputMode : std::uint32_t { Normal = 0, Silent = 1, Quiet = 2 };

// The command-line flags of one run, one 32-bit word.
struct SetupFlags {
    std::uint32_t install : 1;
    std::uint32_t force : 1;
    std::uint32_t console : 1;
    std::uint32_t gui : 1;
    std::uint32_t outputMode : 2;
    std::uint32_t reserved : 26;

    SetupFlags() : install(0), force(0), console(0), gui(0), outputMode(Normal), reserved(0) {}
};

static_assert(sizeof(SetupFlags) == 4, "SetupFlags is one 32-bit word");

// Component bits of the payload.
enum : std::uint32_t { ComponentDriver = 1, ComponentConsole = 2, ComponentGui = 4 };

// Platform bits of the payload.
enum : std::uint32_t { PlatformX86 = 1, PlatformX86_64 = 2, PlatformGtk1 = 4, PlatformGtk2 = 8 };
