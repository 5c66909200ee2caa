// quillon-pack app: ships an application folder as a signed bundle in one command (pack/app.h).
//   quillon-pack app --name NAME --input DIR --main-jar JAR [--main-class CLASS]
//       [--runtime-image JRE_HOME | --add-modules M1,M2 [--jdk JDK_HOME] | --no-jre]
//       [--app-version N] [--key private.der] [--splash PNG]
//       [--install-type perm_user|perm_all|temporary] [--update-url URL] [--jre-name NAME]
//       [--java-option OPT]... [--arguments ARG]... [--also-trust PUBLIC_KEY]...
//       [--min-jre-version N] [--min-app-version N] [--update-check-hours H] [--publish SITE]
//       [--dest DIR] [--force] [--quiet] [--console-log]
// Prints the bundle's path on standard output; what it made and the progress on standard error.
#include <cstdio>
#include <memory>
#include <string>

#include "pack/app.h"
#include "pack/cli.h"
#include "pack/command.h"
#include "pack/site_options.h"

namespace pack {
namespace {

const PackCommand kAppCommand([](CLI::App& app) {
  auto o = std::make_shared<AppOptions>();
  CLI::App* c = app.add_subcommand(
      "app", "Ship an application folder as a signed bundle NAME.app, JRE and GU included");
  c->add_option("--name", o->name,
                "The application's name: names the bundle and its folders (no - or /)")
      ->required();
  c->add_option("--input", o->input, "The application folder: its jars and files are installed")
      ->required();
  c->add_option("--main-jar", o->main_jar, "The main jar, relative to --input")->required();
  c->add_option("--main-class", o->main_class,
                "The class whose main starts the application (default: the main jar's "
                "Main-Class)");
  auto* image = c->add_option("--runtime-image", o->runtime_image,
                              "A JRE home (bin/java, lib/modules) to ship as it is (default: a "
                              "JRE made with jlink)");
  auto* modules = c->add_option("--add-modules", o->add_modules,
                                "The JRE's modules, comma-separated (default: what jdeps finds "
                                "for the main jar, else java.base,java.desktop)");
  auto* jdk = c->add_option("--jdk", o->jdk,
                            "The JDK whose jlink and jdeps make the JRE (default: the JDK of "
                            "javac on the PATH)");
  auto* no_jre = c->add_flag("--no-jre", o->no_jre,
                             "Embed no JRE: the bundle fetches it from --update-url (see "
                             "publish); needs --jre-name");
  image->excludes(modules)->excludes(jdk)->excludes(no_jre);
  no_jre->excludes(modules)->excludes(jdk);
  c->add_option("--app-version", o->app_version,
                "The application's version, a whole number; a greater one installs over it")
      ->capture_default_str();
  c->add_option("--key", o->key,
                "The private.der that signs every archive (default: the application's own key, "
                "~/.config/quillon/keys/NAME/private.der, made on first use)");
  c->add_option("--splash", o->splash,
                "The splash image, a PNG (default: the name drawn on a plain field)");
  c->add_option("--install-type", o->install_type,
                "perm_user (the user's Library), perm_all (all users) or temporary")
      ->capture_default_str();
  c->add_option("--update-url", o->update_url,
                "The update site's URL: where an online bundle finds its JRE, and where installed "
                "copies look for newer versions (default: none, an offline bundle)");
  c->add_option("--publish", o->publish,
                "A site folder (served at --update-url) to publish the bundle's GU and "
                "application to as well: installed copies install this version in the "
                "background and run it at their next start");
  c->add_option("--update-check-hours", o->update_check_hours,
                "How often installed copies look at --update-url, in hours: at most once in this "
                "time, in the background (a fraction allowed; 0: never)")
      ->capture_default_str();
  c->add_option("--jre-name", o->jre_name,
                "The JRE's name in the master folder and on the update site (default: Java and "
                "the JRE's feature version, e.g. Java17)");
  c->add_option("--java-option", o->java_options,
                "A JVM option for the application, e.g. --java-option=-Xmx512m, tried with the "
                "JRE at pack time; $APPDIR stands for the installed application folder; "
                "repeatable");
  c->add_option("--arguments", o->arguments,
                "A program argument given ahead of the user's ($APPDIR as in --java-option); "
                "repeatable");
  AddSiteRuleOptions(c, &o->also_trust, &o->min_jre_version, &o->min_app_version);
  c->add_option("--dest", o->dest, "The folder that receives NAME.app (outside --input)")
      ->capture_default_str();
  c->add_flag("--force", o->force,
              "Replace an existing NAME.app (and, with --publish, a version already on the site)");
  c->add_flag("--quiet", o->quiet, "No progress and no notes on standard error");
  c->add_flag("--console-log", o->console_log,
              "Show the wrapper's log on the console too, not only in its log file (at run "
              "time also QUILLON_CONSOLE_LOG=1)");
  c->callback([o]() {
    RunCommand("app", [&] {
      AppResult result = BuildApp(*o);
      if (result.key_made) {
        std::fprintf(stderr,
                     "quillon-pack app: made the signing key %s (and public.der, public.hex "
                     "beside it).\n"
                     "  Keep it safe and private, and keep using it: installed copies of %s "
                     "accept only updates signed with this key.\n",
                     result.key.c_str(), o->name.c_str());
      }
      for (const Published& done : result.published) {
        if (!o->quiet) {
          std::fprintf(stderr, "quillon-pack app: %s%s\n",
                       done.version_file.empty() ? "note: " : "published ",
                       done.version_file.empty() ? done.note.c_str() : done.version_file.c_str());
        }
      }
      std::printf("%s\n", result.app.c_str());
      std::fflush(stdout);
    });
  });
});

}  // namespace
}  // namespace pack
