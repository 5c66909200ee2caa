// quillon-pack: ships applications as bundles (app, publish) and writes their parts (params
// files, tails, signed archives, launch files, whole bundles). Exit status: 0 done, 1 failed,
// 2 refused (see pack/cli.h).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "pack/cli.h"
#include "pack/command.h"

namespace pack {

std::vector<CommandSetup>& RegisteredCommands() {
  static std::vector<CommandSetup> commands;
  return commands;
}

PackCommand::PackCommand(CommandSetup setup) {
  RegisteredCommands().push_back(std::move(setup));
}

}  // namespace pack

namespace {

std::string CommandList(const CLI::App& app) {
  std::string list;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    list += (list.empty() ? "" : ", ") + sub->get_name();
  }
  return list;
}

const CLI::App* ChosenCommand(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->parsed()) return sub;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"quillon-pack " QUILLON_VERSION
               ": ships Java applications as Quillon bundles and writes their parts"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "quillon-pack " QUILLON_VERSION, "Print the version and exit");
  app.footer(
      "Exit status: 0 done, 1 failed, 2 refused (a bad command, option or value).\n"
      "quillon-pack COMMAND --help lists a command's options.");
  for (auto& setup : pack::RegisteredCommands()) setup(app);
  const std::string commands = CommandList(app);

  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      known = known || sub->check_name(argv[1]);
    }
    if (!known) {
      pack::PrintError(
          "", std::string("unknown command ") + argv[1] + "; the commands are " + commands);
      return pack::kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help or --version, on standard output
  } catch (const CLI::RuntimeError& e) {
    return e.get_exit_code();  // a command's own failure, already reported
  } catch (const CLI::ParseError& e) {
    const CLI::App* command = ChosenCommand(app);
    std::string name = command ? command->get_name() : "";
    std::string message = e.what();
    // An unknown option is named first, ahead of what its absence made CLI11 miss.
    std::vector<std::string> unknown = command ? command->remaining() : app.remaining();
    if (!unknown.empty()) message = "unknown option or argument " + unknown.front();
    if (command) message += " (quillon-pack " + name + " --help lists its options)";
    message += "; the commands are " + commands;
    pack::PrintError(name, message);
    return pack::kExitUsage;
  }
  return pack::kExitOk;
}
