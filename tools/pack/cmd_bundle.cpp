// quillon-pack bundle: writes a whole application bundle (see bundle_writer.h).
//   quillon-pack bundle --out DIR --wrapper quillon-wrapper --app-name NAME [--exe NAME]
//       [--app-version V --app-dir DIR | --app-archive FILE]
//       [--jre-version V --jre-dir DIR | --jre-archive FILE]
//       [--gu-version V --gu-dir DIR | --gu-archive FILE --gu-splash PNG --gu-launch QuillonLaunch]
//       [--key private.der] [--public-key-hex HEX | --public-key-file public.hex | --pubkey
//       public.der]
//       [--min-splash-ms MS] [--can-override-splash 1] [--dynamic-splash PNG]
//       [--install-type perm_all|perm_user|temp] [--silent-parameter ARG] [--java-version REQ]
//       [--update-url URL] [--skip-system-jre X] [--param NAME=VALUE]... [--pack200 GLOB]...
//       [--also-trust PUBLIC_KEY]... [--min-jre-version N] [--tail-file]
// --key signs the archives packed from folders; the tail's public key is then its public half
// unless a public key option names another.
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/bundle_writer.h"
#include "pack/checks.h"
#include "pack/cli.h"
#include "pack/command.h"
#include "pack/key_store.h"
#include "pack/keys.h"
#include "pack/site_options.h"

namespace pack {
namespace {

struct BundleCommandOptions {
  BundleOptions bundle;
  std::string public_key_hex;
  std::string public_key_file;
  std::string public_key_der;
  std::string dynamic_splash;
  std::string key;
  std::vector<std::string> params;
  std::vector<std::string> also_trust;
};

std::string TrimLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::string TailPublicKeyHex(const BundleCommandOptions& o, const Bytes& private_key) {
  if (!o.public_key_hex.empty()) return o.public_key_hex;
  if (!o.public_key_file.empty()) return TrimLineEnds(ReadWholeFile(o.public_key_file));
  if (!o.public_key_der.empty()) {
    std::string der = ReadWholeFile(o.public_key_der);
    return HexEncode(reinterpret_cast<const unsigned char*>(der.data()), der.size());
  }
  if (!private_key.empty()) return PublicKeyHex(private_key);
  return "";
}

const PackCommand kBundleCommand([](CLI::App& app) {
  auto o = std::make_shared<BundleCommandOptions>();
  BundleOptions& b = o->bundle;
  TailFields& f = b.fields;
  CLI::App* c = app.add_subcommand(
      "bundle", "Write a whole application bundle from its parts (app makes them itself)");
  c->add_option("--out", b.out_dir, "Folder that receives <App Name>.app")->required();
  c->add_option("--wrapper", b.wrapper, "The quillon-wrapper executable to copy")
      ->required()
      ->check(CLI::ExistingFile);
  c->add_option("--exe", b.exe_name, "Name of Contents/MacOS/<exe> (default: the app name)");
  c->add_flag("--tail-file", b.tail_as_resource,
              "Write Resources/Tail instead of appending the tail to the executable");
  c->add_option("--app-name", f.appName, "Application name (no - or /)")->required();
  c->add_option("--app-version", f.appVersion,
                "Application version, a whole number (with --app-dir or --app-archive)");
  c->add_option("--jre-version", f.jreVersion,
                "JRE version, a whole number (with --jre-dir or --jre-archive)");
  c->add_option("--gu-version", f.guVersion,
                "GU version, a whole number (with --gu-dir or --gu-archive)");
  c->add_option("--min-splash-ms", f.minSplashMs, "Minimum splash time in ms (default: none)");
  auto* hex = c->add_option("--public-key-hex", o->public_key_hex,
                            "The tail's public key, DER in hex (default: --key's public half)");
  auto* hex_file = c->add_option("--public-key-file", o->public_key_file, "A public.hex file")
                       ->check(CLI::ExistingFile);
  auto* der =
      c->add_option("--pubkey", o->public_key_der, "A public.der file")->check(CLI::ExistingFile);
  hex->excludes(hex_file)->excludes(der);
  hex_file->excludes(der);
  c->add_option("--can-override-splash", f.canOverrideSplash,
                "1 lets the params file's splash_image replace the splash");
  c->add_option("--install-type", f.installType,
                "perm_user, perm_all or temporary (default: none, a temporary install)");
  c->add_option("--silent-parameter", f.silentParameter,
                "An argument that asks for a run without splash (default: none)");
  c->add_option("--java-version", f.requiredJavaVersion,
                "Java version requirement for a system JRE (default: none)");
  c->add_option("--update-url", f.updateUrl,
                "Update site URL; D takes the params file's update_url (default: none)");
  c->add_option("--skip-system-jre", f.skipSystemJre,
                "Any one character: never use a JRE of the system (default: may)");
  c->add_option("--param", o->params, "Dynamic property NAME=VALUE (params file); repeatable");
  AddSiteRuleOptions(c, &o->also_trust, &b.site.min_jre_version, &b.site.min_app_version);
  c->add_option("--dynamic-splash", o->dynamic_splash,
                "A PNG for the params file's splash_image property")
      ->check(CLI::ExistingFile);
  c->add_option("--key", o->key, "private.der that signs archives packed from folders")
      ->check(CLI::ExistingFile);
  c->add_option("--pack200", b.pack200_globs,
                "Pre-packed files (<name>.p2) in packed folders; repeatable");
  c->add_option("--gu-dir", b.gu.dir, "The GU's folder, packed and signed")
      ->check(CLI::ExistingDirectory);
  c->add_option("--gu-archive", b.gu.archive, "The GU's ready archive (.p2.l2)")
      ->check(CLI::ExistingFile);
  c->add_option("--gu-splash", b.gu_splash, "The GU's nativesplash.png, a PNG")
      ->check(CLI::ExistingFile);
  c->add_option("--gu-launch", b.gu_launch_file, "The GU's QuillonLaunch (quillon-pack launchfile)")
      ->check(CLI::ExistingFile);
  c->add_option("--jre-dir", b.jre.dir,
                "A JRE bundle or JRE home, packed with a class-data archive")
      ->check(CLI::ExistingDirectory);
  c->add_option("--jre-archive", b.jre.archive, "The JRE's ready archive (.p2.l2)")
      ->check(CLI::ExistingFile);
  c->add_option("--app-dir", b.app.dir, "The application's folder, packed and signed")
      ->check(CLI::ExistingDirectory);
  c->add_option("--app-archive", b.app.archive, "The application's ready archive (.p2.l2)")
      ->check(CLI::ExistingFile);
  c->add_flag("--force", b.force, "Replace an existing <App Name>.app");
  auto quiet = std::make_shared<bool>(false);
  c->add_flag("--quiet", *quiet, "No progress display on standard error");
  c->callback([o, quiet]() {
    RunCommand("bundle", [&] {
      BundleOptions bundle = o->bundle;
      bundle.quiet = *quiet;
      if (!o->key.empty()) bundle.private_key = GivenSigningKey("--key", o->key).private_der;
      bundle.fields.signaturePublicKey = TailPublicKeyHex(*o, bundle.private_key);
      for (const std::string& key : o->also_trust) {
        bundle.site.also_trust.push_back(PublicKeyFileHex(key));
      }
      // The floor a bundle carries by default: the JRE it embeds.
      if (bundle.site.min_jre_version.empty()) {
        bundle.site.min_jre_version = bundle.fields.jreVersion;
      }
      for (const std::string& param : o->params) {
        size_t eq = param.find('=');
        if (eq == std::string::npos) throw UsageError("--param", param, "expected NAME=VALUE");
        bundle.params.emplace_back(param.substr(0, eq), param.substr(eq + 1));
      }
      if (!o->dynamic_splash.empty()) {
        CheckSplashImage("--dynamic-splash", o->dynamic_splash);
        bundle.params.emplace_back("splash_image", Base64Encode(ReadWholeFile(o->dynamic_splash)));
      }
      CheckBundleOptions(bundle);
      std::cout << WriteBundle(bundle) << "\n";
    });
  });
});

}  // namespace
}  // namespace pack
