// quillon-pack: writes params files, tails, signed archives, launch files and whole bundles.
#include <CLI/CLI.hpp>
#include <utility>
#include <vector>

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

int main(int argc, char** argv) {
  CLI::App app{"quillon-pack: writes Quillon bundles, tails, params files and signed archives"};
  app.require_subcommand(1);
  for (auto& setup : pack::RegisteredCommands()) setup(app);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
