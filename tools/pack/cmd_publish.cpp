// quillon-pack publish: writes the update site files of a JRE (pack/publish.h).
//   quillon-pack publish --dest SITE --jre-name NAME --jre-version N
//       (--runtime-image JRE_HOME | --jre-archive FILE) [--key private.der] [--force] [--quiet]
#include <cstdio>
#include <memory>

#include "pack/cli.h"
#include "pack/command.h"
#include "pack/publish.h"

namespace pack {
namespace {

const PackCommand kPublishCommand([](CLI::App& app) {
  auto o = std::make_shared<PublishOptions>();
  CLI::App* c = app.add_subcommand(
      "publish", "Write a JRE's update site: Quillon-NAME-version.txt and its signed archive");
  c->add_option("--dest", o->dest, "The site's folder, served as the bundles' --update-url")
      ->required();
  c->add_option("--jre-name", o->jre_name, "The JRE's name, as the bundles' --jre-name (no - or /)")
      ->required();
  c->add_option("--jre-version", o->jre_version,
                "The version, a whole number; installed JREs of a lower one are replaced")
      ->required();
  auto* image =
      c->add_option("--runtime-image", o->runtime_image,
                    "A JRE home (bin/java, lib/modules) to pack, with a class-data archive");
  auto* archive =
      c->add_option("--jre-archive", o->jre_archive, "A JRE archive (.p2.l2) to publish as it is");
  image->excludes(archive);
  c->add_option("--key", o->key,
                "The private.der of the bundles: signs --runtime-image, checks --jre-archive");
  c->add_flag("--force", o->force, "Replace a version already on the site");
  c->add_flag("--quiet", o->quiet, "No progress display on standard error");
  c->callback([o]() {
    RunCommand("publish", [&] {
      std::printf("%s\n", Publish(*o).c_str());
      std::fflush(stdout);
    });
  });
});

}  // namespace
}  // namespace pack
