// quillon-pack publish: writes update site files (pack/publish.h): a JRE's, or the GU's and the
// application's of a bundle.
//   quillon-pack publish --dest SITE --key private.der [--also-key private.der]...
//       (--jre-name NAME --jre-version N (--runtime-image JRE_HOME | --jre-archive FILE)
//        | --bundle NAME.app)
//       [--valid-days N] [--force] [--quiet]
// Prints each version file written on standard output, and a note for what the site keeps on
// standard error.
#include <cstdio>
#include <ctime>
#include <memory>

#include "pack/cli.h"
#include "pack/command.h"
#include "pack/publish.h"

namespace pack {
namespace {

const PackCommand kPublishCommand([](CLI::App& app) {
  auto o = std::make_shared<PublishOptions>();
  CLI::App* c =
      app.add_subcommand("publish",
                         "Write update site files: for a JRE, or a bundle's GU and application, "
                         "Quillon-NAME-version.txt, signed, and the signed archive it names");
  c->add_option("--dest", o->dest, "The site's folder, served as the bundles' --update-url")
      ->required();
  c->add_option("--jre-name", o->jre_name,
                "The JRE's name, as the bundles' --jre-name (no - or /)");
  c->add_option("--jre-version", o->jre_version,
                "The JRE version the site offers, a whole number. A bundle without a JRE installs "
                "it, the update check of an installed copy installs it beside an older one; a "
                "copy that has had a greater version, or whose floor is greater, refuses it");
  auto* image =
      c->add_option("--runtime-image", o->runtime_image,
                    "A JRE home (bin/java, lib/modules) to pack, with a class-data archive");
  auto* archive = c->add_option(
      "--jre-archive", o->jre_archive,
      "A JRE archive (.p2.l2) to publish: it must verify with one of the keys, and is signed "
      "again with all of them (given a release record of NAME and N when it has none)");
  image->excludes(archive);
  auto* bundle = c->add_option(
      "--bundle", o->bundle,
      "A bundle (NAME.app) whose GU and application are published, as installed copies' update "
      "checks install them: a GU or application version newer than a copy's is installed "
      "beside it and runs at its next start");
  bundle->excludes(image)->excludes(archive);
  c->add_option("--key", o->key,
                "The private.der of the bundles: signs the archive and the version file first")
      ->required();
  c->add_option("--also-key", o->also_keys,
                "A further private.der that signs both files too (a key the bundles are moved "
                "to, or away from); repeatable")
      ->check(CLI::ExistingFile);
  c->add_option("--valid-days", o->valid_days,
                "The version file expires after this many days: bundles then refuse it until the "
                "site is published again (default: it never expires)");
  c->add_flag("--force", o->force, "Replace a version already on the site");
  c->add_flag("--quiet", o->quiet, "No progress display on standard error");
  c->callback([o]() {
    RunCommand("publish", [&] {
      for (const Published& done : Publish(*o, static_cast<int64_t>(std::time(nullptr)))) {
        if (done.version_file.empty()) {
          std::fprintf(stderr, "quillon-pack publish: note: %s\n", done.note.c_str());
        } else {
          std::printf("%s\n", done.version_file.c_str());
        }
      }
      std::fflush(stdout);
    });
  });
});

}  // namespace
}  // namespace pack
