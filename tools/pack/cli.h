// The packager's command-line conventions, the same for every command:
//
//   exit status 0  the command did what it was asked;
//               1  it failed on the way (a file that cannot be written, a program that failed);
//               2  it was asked for something it refuses: an unknown command or option, a value
//                  that breaks a rule, an input file that is not what it must be. Whatever the
//                  packager accepts, the wrapper must run, so what the wrapper would refuse is
//                  refused here, at pack time, with the option's name.
//
// Every message is one line on standard error, "quillon-pack <command>: <message>", and names the
// file and the system's reason where there is one ("cannot write /x/a.p2.l2: No such file or
// directory").
#pragma once

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

namespace pack {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A value refused at pack time: "OPTION VALUE: RULE" (exit status 2).
class UsageError : public std::invalid_argument {
 public:
  UsageError(const std::string& option, const std::string& value, const std::string& rule);
  explicit UsageError(const std::string& message) : std::invalid_argument(message) {}
};

// "<what> <path>: <the system's text for error>", for a std::runtime_error.
std::string SystemFailure(const std::string& what, const std::string& path, int error = errno);

// The path with every link, "." and ".." resolved (realpath); empty when it cannot be (it does
// not exist, errno says why).
std::string RealPath(const std::string& path);

// Whether path is folder or lies below it, both as RealPath gives them.
bool IsWithin(const std::string& path, const std::string& folder);

// Why path cannot be opened for reading, for a message that follows the path: the system's text
// ("Permission denied", "No such file or directory"), or for a link what it leads to ("is a link
// to /x/a.png, which does not exist"); empty when it can be read. Follows links, as the option
// that names the path does.
std::string UnreadableReason(const std::string& path);

// Runs a command's body: a UsageError or any other std::invalid_argument ends the command with
// status 2, a std::runtime_error with status 1, each after its one line on standard error. Throws
// CLI::RuntimeError carrying the status, which main turns into the process's exit status.
void RunCommand(const std::string& command, const std::function<void()>& body);

// Prints "quillon-pack <command>: <message>" on standard error.
void PrintError(const std::string& command, const std::string& message);

}  // namespace pack
