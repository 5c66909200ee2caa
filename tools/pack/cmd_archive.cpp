// quillon-pack archive: packs a folder as a .p2.l2 archive, signed when a private key is given.
//   quillon-pack archive --dir DIR --out FILE.p2.l2 --release COMPONENT:NAME:VERSION
//       [--key PRIVATE.der [--also-key PRIVATE.der]...] [--pack200 GLOB]...
// Files matching a --pack200 pattern (over their path relative to DIR) are already packed and
// named <name>.p2; the wrapper unpacks them to <name> with the JRE's unpack200. The archive
// carries its release record (a JRE's in its bundle's home: DIR is then a JRE bundle or home).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/checks.h"
#include "pack/cli.h"
#include "pack/command.h"

namespace pack {
namespace {

// COMPONENT:NAME:VERSION, split at the first and the last ':'.
Release ParseRelease(const std::string& text) {
  size_t first = text.find(':');
  size_t last = text.rfind(':');
  const char* rule = "COMPONENT:NAME:VERSION, the component GU, JRE or application";
  if (first == std::string::npos || first == last) throw UsageError("--release", text, rule);
  Release release{text.substr(0, first), text.substr(first + 1, last - first - 1),
                  text.substr(last + 1)};
  if (release.component != kComponentGu && release.component != kComponentJre &&
      release.component != kComponentApp) {
    throw UsageError("--release", text, rule);
  }
  CheckFolderName("--release", release.name);
  CheckVersion("--release", release.version);
  return release;
}

const PackCommand kArchiveCommand([](CLI::App& app) {
  auto options = std::make_shared<ArchiveOptions>();
  auto out = std::make_shared<std::string>();
  auto quiet = std::make_shared<bool>(false);
  auto release = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("archive", "Pack a folder as a .p2.l2 archive");
  command->add_option("--dir", options->dir, "The folder to pack (links to files are followed)")
      ->required()
      ->check(CLI::ExistingDirectory);
  command->add_option("--out", *out, "The archive to write (.p2.l2), replaced when it exists")
      ->required();
  command
      ->add_option("--key", options->private_key_path,
                   "Sign with this private.der (default: unsigned)")
      ->check(CLI::ExistingFile);
  command
      ->add_option("--release", *release,
                   "What the archive is, COMPONENT:NAME:VERSION (GU:Quillon:5, JRE:Java17:170015, "
                   "application:Sample:3): its release record, which the wrapper checks")
      ->required();
  command
      ->add_option("--also-key", options->also_key_paths,
                   "A further private.der that signs beside --key (a key being rotated in); "
                   "repeatable")
      ->check(CLI::ExistingFile);
  command->add_option("--pack200", options->pack200_globs,
                      "Files (relative-path pattern) already packed with pack200, named "
                      "<name>.p2; repeatable");
  command->add_flag("--quiet", *quiet, "No progress display on standard error");
  command->callback([options, out, quiet, release]() {
    RunCommand("archive", [&] {
      options->release = ParseRelease(*release);
      try {
        WriteArchiveFile(*options, *out, "packing " + options->dir, *quiet);
      } catch (...) {
        std::remove(out->c_str());
        throw;
      }
    });
  });
});

}  // namespace
}  // namespace pack
