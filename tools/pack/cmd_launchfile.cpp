// quillon-pack launchfile: writes a QuillonLaunch file of version 1 to 6.
//   quillon-pack launchfile --out FILE [--version N] --class CLASS [--class-on-update CLASS]
//       [--app-name NAME] [--icns FILE] [--url-required] [--xmx MB] [--xms MB] [--cp ENTRY]...
//       [--arg ARG]... [--compat-class CLASS] [--post-install-class CLASS]
//       [--pre-uninstall-class CLASS] [--jvm-option OPTION]... [--must-fork]
// Class-path entries are relative to the GU's version folder; options of a later version than
// --version are refused.
#include <cstdio>
#include <memory>
#include <string>

#include "pack/cli.h"
#include "pack/command.h"
#include "pack/launch_file.h"

namespace pack {
namespace {

struct LaunchFileOptions {
  std::string out;
  LaunchFile launch;
};

const PackCommand kLaunchFileCommand([](CLI::App& app) {
  auto options = std::make_shared<LaunchFileOptions>();
  LaunchFile& l = options->launch;
  CLI::App* command = app.add_subcommand("launchfile", "Write a QuillonLaunch launch file");
  command->add_option("--out", options->out, "The file to write")->required();
  command
      ->add_option("--version", l.version,
                   "Launch file version, 1 to 6; later options need a later version")
      ->check(CLI::Range(kLaunchFileMinVersion, kLaunchFileMaxVersion))
      ->capture_default_str();
  command->add_option("--class", l.main_class, "The GU's main class")->required();
  command->add_option("--class-on-update", l.class_on_update,
                      "Class for updates (stored; the wrapper does not use it)");
  command->add_option("--app-name", l.app_name,
                      "Name of the application's copy of java (default: none)");
  command->add_option("--icns", l.os_icns, "Icon file name (stored; not used)");
  command->add_flag("--url-required", l.url_required, "URL-required flag (stored; not used)");
  command->add_option("--xmx", l.max_heap_mb, "Maximum heap in MB (0: none)")
      ->capture_default_str();
  command->add_option("--xms", l.initial_heap_mb, "Initial heap in MB (0: none)")
      ->capture_default_str();
  command->add_option("--cp", l.class_path,
                      "Class-path entry, relative to the GU folder; repeatable");
  command->add_option("--arg", l.extra_args,
                      "Program argument ahead of the user's; repeatable (--arg=-x for a dash)");
  command->add_option("--compat-class", l.compatibility_class,
                      "JRE compatibility class, which exits with 72 (version 3 on)");
  command->add_option("--post-install-class", l.post_install_class,
                      "Post-install class (version 4 on; stored, not used)");
  command->add_option("--pre-uninstall-class", l.pre_uninstall_class,
                      "Pre-uninstall class (version 4 on; stored, not used)");
  command->add_option("--jvm-option", l.jvm_options,
                      "Application JVM option (version 5 on); repeatable, --jvm-option=-X...");
  command->add_flag("--must-fork", l.must_fork, "Must-fork flag (version 6; stored, not used)");
  command->callback([options]() {
    RunCommand("launchfile", [&] { WriteLaunchFile(options->out, options->launch); });
  });
});

}  // namespace
}  // namespace pack
