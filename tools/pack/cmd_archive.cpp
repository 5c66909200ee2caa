// quillon-pack archive: packs a folder as a .p2.l2 archive, signed when a private key is given.
//   quillon-pack archive --dir DIR --out FILE.p2.l2 [--key PRIVATE.der] [--pack200 GLOB]...
// Files matching a --pack200 pattern (over their path relative to DIR) are already packed and
// named <name>.p2; the wrapper unpacks them to <name> with the JRE's unpack200.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/cli.h"
#include "pack/command.h"

namespace pack {
namespace {

const PackCommand kArchiveCommand([](CLI::App& app) {
  auto options = std::make_shared<ArchiveOptions>();
  auto out = std::make_shared<std::string>();
  auto quiet = std::make_shared<bool>(false);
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
  command->add_option("--pack200", options->pack200_globs,
                      "Files (relative-path pattern) already packed with pack200, named "
                      "<name>.p2; repeatable");
  command->add_flag("--quiet", *quiet, "No progress display on standard error");
  command->callback([options, out, quiet]() {
    RunCommand("archive", [&] {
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
