// How packager commands plug in: each cmd_*.cpp defines a static PackCommand that adds its
// subcommand to the CLI11 application. main.cpp knows none of them by name.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

namespace pack {

using CommandSetup = std::function<void(CLI::App& app)>;

// Registers a subcommand; call from a static object's constructor in the command's own file.
struct PackCommand {
  explicit PackCommand(CommandSetup setup);
};

std::vector<CommandSetup>& RegisteredCommands();

}  // namespace pack
