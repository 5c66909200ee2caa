#include "pack/cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>

namespace pack {

UsageError::UsageError(const std::string& option, const std::string& value, const std::string& rule)
    : std::invalid_argument(option + " " + (value.empty() ? "\"\"" : value) + ": " + rule) {}

std::string SystemFailure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

void PrintError(const std::string& command, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "quillon-pack%s%s: %s\n", command.empty() ? "" : " ", command.c_str(),
               message.c_str());
}

void RunCommand(const std::string& command, const std::function<void()>& body) {
  try {
    body();
  } catch (const CLI::RuntimeError&) {
    throw;
  } catch (const std::invalid_argument& error) {
    PrintError(command, error.what());
    throw CLI::RuntimeError(kExitUsage);
  } catch (const std::exception& error) {
    PrintError(command, error.what());
    throw CLI::RuntimeError(kExitFailure);
  }
}

}  // namespace pack
