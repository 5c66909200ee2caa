#include "pack/jre_image.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pack/cli.h"
#include "util/process.h"

namespace pack {

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The last lines of a program's words, for a message that must stay one line.
std::string LastLine(const std::string& output) {
  std::string text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t line = text.rfind('\n');
  return line == std::string::npos ? text : text.substr(line + 1);
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv) {
  ProgramRun run;
  FILE* capture = tmpfile();
  if (!capture) throw std::runtime_error(SystemFailure("cannot create", "a temporary file"));
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ChildOptions options;
  options.stdout_fd = fileno(capture);
  options.stderr_fd = fileno(capture);
  pid_t pid = 0;
  int started = StartChild(&pid, argv[0].c_str(), args.data(), options);
  if (started != 0) {
    std::fclose(capture);
    run.output = SystemFailure("cannot start", argv[0], started);
    return run;
  }
  int status = 0;
  if (WaitForChild(pid, &status) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  std::rewind(capture);
  char block[8192];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, capture)) > 0) run.output.append(block, got);
  std::fclose(capture);
  return run;
}

std::string FindJdk(const std::string& option, const std::string& given) {
  std::string jdk = given;
  if (jdk.empty()) {
    const char* path = getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
      if (folder.empty()) continue;
      std::string javac = RealPath(folder + "/javac");
      if (!javac.empty() && access(javac.c_str(), X_OK) == 0) {
        jdk = Parent(Parent(javac));
        break;
      }
    }
    if (jdk.empty()) {
      throw UsageError(
          option, "(none given)",
          "no javac on the PATH: name a JDK with --jdk, or a JRE with --runtime-image");
    }
  }
  if (!IsFile(jdk + "/bin/jlink")) {
    throw UsageError(option, jdk, "a JDK holds bin/jlink, which makes the application's JRE");
  }
  return jdk;
}

std::string ModulesOf(const std::string& jdk, const std::string& main_jar,
                      const std::vector<std::string>& class_path) {
  std::vector<std::string> argv = {jdk + "/bin/jdeps", "--print-module-deps",
                                   "--ignore-missing-deps", "-q"};
  std::optional<std::vector<int>> version = JavaVersionOf(jdk);
  if (version) {
    argv.push_back("--multi-release");
    argv.push_back(std::to_string((*version)[0]));
  }
  if (!class_path.empty()) {
    std::string joined;
    for (const std::string& jar : class_path) joined += (joined.empty() ? "" : ":") + jar;
    argv.push_back("--class-path");
    argv.push_back(joined);
  }
  argv.push_back(main_jar);
  ProgramRun run = RunProgram(argv);
  std::string modules = LastLine(run.output);
  bool plain = !modules.empty() && std::all_of(modules.begin(), modules.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == ',' || c == '_';
  });
  return run.status == 0 && plain ? modules : kDefaultModules;
}

void JlinkRuntime(const std::string& jdk, const std::string& modules, const std::string& out) {
  std::string jlink = jdk + "/bin/jlink";
  std::vector<std::string> argv = {jlink, "--add-modules", modules};
  argv.insert(argv.end(), std::begin(kJlinkOptions), std::end(kJlinkOptions));
  argv.insert(argv.end(), {"--output", out});
  if (RunProgram({jlink, "--list-plugins"}).output.find("--generate-cds-archive") !=
      std::string::npos) {
    argv.insert(argv.end() - 2, "--generate-cds-archive");
  }
  ProgramRun run = RunProgram(argv);
  if (run.status != 0) throw std::runtime_error("jlink failed: " + LastLine(run.output));
}

std::string JreHomeOf(const std::string& dir) {
  return IsFolder(dir + "/Contents/Home") ? dir + "/Contents/Home" : dir;
}

std::optional<ArchiveEntry> ClassDataEntry(const std::string& jre_home,
                                           const std::string& scratch_dir,
                                           const std::string& entry_prefix) {
  if (IsFile(jre_home + "/" + kClassDataArchive)) return std::nullopt;
  if (!IsFolder(jre_home + "/lib/server")) return std::nullopt;  // no VM that maps one
  std::string dumped = scratch_dir + "/classes.jsa";
  // The JRE's own default class list, written where the JRE will find it once installed; the
  // archive stays valid after the JRE is moved and its files re-dated.
  ProgramRun run =
      RunProgram({jre_home + "/bin/java", "-XX:SharedArchiveFile=" + dumped, "-Xshare:dump"});
  if (run.status != 0 || !IsFile(dumped)) {
    throw std::runtime_error("cannot make the class-data archive of " + jre_home + ": " +
                             LastLine(run.output));
  }
  return ArchiveEntry{3, entry_prefix + kClassDataArchive, dumped};
}

std::vector<ArchiveEntry> JreEntriesWithClassData(const std::string& jre_dir,
                                                  const std::vector<std::string>& pack200_globs,
                                                  const std::string& scratch_dir) {
  std::vector<ArchiveEntry> entries = JreBundleEntries(jre_dir, pack200_globs);
  std::optional<ArchiveEntry> archive =
      ClassDataEntry(JreHomeOf(jre_dir), scratch_dir, "Contents/Home/");
  if (archive) {
    // Files come after the folders and before the packed files, each group by path.
    auto at = std::find_if(entries.begin(), entries.end(), [&](const ArchiveEntry& e) {
      return e.type == 2 || (e.type != 1 && e.path > archive->path);
    });
    entries.insert(at, *archive);
  }
  return entries;
}

void LeaveOutUncompressedOopsArchive(std::vector<ArchiveEntry>* entries) {
  const std::string name = kUncompressedOopsArchive;
  entries->erase(std::remove_if(entries->begin(), entries->end(),
                                [&name](const ArchiveEntry& e) {
                                  return e.path == name ||
                                         (e.path.size() > name.size() &&
                                          e.path.compare(e.path.size() - name.size() - 1,
                                                         name.size() + 1, "/" + name) == 0);
                                }),
                 entries->end());
}

std::string WithAppDir(const std::string& text, const std::string& app_dir) {
  std::string out;
  const std::string variable = kAppDirVariable;
  size_t from = 0;
  for (size_t at = text.find(variable); at != std::string::npos; at = text.find(variable, from)) {
    out += text.substr(from, at - from) + app_dir;
    from = at + variable.size();
  }
  return out + text.substr(from);
}

namespace {

// The JVM's reason: the first line it printed that says more than that it could not start.
std::string JvmReason(const std::string& output) {
  static const char* const kGeneral[] = {
      "Error occurred during initialization of VM",
      "Error: Could not create the Java Virtual Machine.",
      "Error: A fatal exception has occurred. Program will exit.",
  };
  std::string first;
  std::stringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("Picked up ", 0) == 0) continue;
    if (first.empty()) first = line;
    if (std::find(std::begin(kGeneral), std::end(kGeneral), line) == std::end(kGeneral)) {
      return line;
    }
  }
  return first.empty() ? "it ended without a word" : first;
}

bool SetsHeapOrPointers(const std::string& option) {
  return option.rfind("-Xmx", 0) == 0 || option.rfind("-XX:MaxHeapSize=", 0) == 0 ||
         option.find("UseCompressedOops") != std::string::npos;
}

}  // namespace

JavaOptionsVerdict TryJavaOptions(const std::string& java, const std::vector<std::string>& options,
                                  const std::string& app_dir) {
  JavaOptionsVerdict verdict;
  if (options.empty()) return verdict;
  std::vector<std::string> given;
  for (const std::string& option : options) given.push_back(WithAppDir(option, app_dir));
  const bool heap = std::any_of(given.begin(), given.end(), SetsHeapOrPointers);
  std::vector<std::string> argv = {java};
  argv.insert(argv.end(), given.begin(), given.end());
  if (heap) argv.push_back("-XX:+PrintFlagsFinal");
  argv.push_back("-version");
  ProgramRun run = RunProgram(argv);
  if (run.status == 0) {
    std::stringstream lines(run.output);
    for (std::string line; heap && std::getline(lines, line);) {
      if (line.find(" UseCompressedOops ") != std::string::npos) {
        verdict.uncompressed_oops = line.find("= false") != std::string::npos;
      }
    }
    return verdict;
  }
  // Named one by one where one alone is refused, so the message points at it.
  for (size_t i = 0; i < given.size() && given.size() > 1; ++i) {
    ProgramRun alone = RunProgram({java, given[i], "-version"});
    if (alone.status != 0) {
      throw UsageError("--java-option", options[i],
                       "the JVM refuses it: " + JvmReason(alone.output));
    }
  }
  std::string joined;
  for (const std::string& option : options) joined += (joined.empty() ? "" : " ") + option;
  throw UsageError(
      "--java-option", joined,
      std::string(given.size() > 1 ? "the JVM refuses these together: " : "the JVM refuses it: ") +
          JvmReason(run.output));
}

std::optional<std::vector<int>> JavaVersionOf(const std::string& jre_home) {
  std::ifstream release(jre_home + "/release");
  std::string line;
  while (std::getline(release, line)) {
    const std::string key = "JAVA_VERSION=\"";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string text = line.substr(key.size());
    text = text.substr(0, text.find('"'));
    std::vector<int> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, '.') && parts.size() < 3) {
      size_t digits = 0;
      while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
      if (digits == 0 || digits > 4) break;
      parts.push_back(std::stoi(part.substr(0, digits)));
    }
    if (parts.empty()) return std::nullopt;
    // Java 8 and before say 1.8.0_u: the feature is the second number.
    if (parts[0] == 1 && parts.size() > 1) parts.erase(parts.begin());
    while (parts.size() < 3) parts.push_back(0);
    return parts;
  }
  return std::nullopt;
}

std::string JreVersionNumber(const std::string& jre_home) {
  std::optional<std::vector<int>> version = JavaVersionOf(jre_home);
  if (!version) return "1";
  const std::vector<int>& v = *version;
  return std::to_string(v[0] * 10000 + std::min(v[1], 99) * 100 + std::min(v[2], 99));
}

}  // namespace pack
