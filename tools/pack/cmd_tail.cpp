// quillon-pack tail: writes a tail from options, either appended to a copy of an executable
// (--exe) or as a bundle's Resources/Tail file.
//   quillon-pack tail --out FILE [--exe EXECUTABLE] --app-name NAME [--app-version V]
//       [--jre-version V] [--gu-version V] [--min-splash-ms MS] [--public-key-hex HEX |
//       --public-key-file public.hex] [--can-override-splash 1] [--install-type TYPE]
//       [--silent-parameter ARG] [--java-version REQ] [--update-url URL] [--skip-system-jre X]
//       [--also-trust PUBLIC_KEY]... [--min-jre-version N] [--record TYPE:PATH:FILE]...
// Records are written in the order given; a folder record (type 1) leaves FILE empty. The tail
// states the strict rules for its update site, with the keys also trusted and the JRE floor.
#include <iostream>
#include <memory>
#include <stdexcept>

#include "pack/bundle_writer.h"
#include "pack/checks.h"
#include "pack/cli.h"
#include "pack/command.h"
#include "pack/site_options.h"
#include "pack/tail_writer.h"

namespace pack {
namespace {

struct TailOptions {
  std::string out;
  std::string exe;
  std::string public_key_file;
  std::vector<std::string> records;
  std::vector<std::string> also_trust;
  TailFields fields;
  SiteRuleOptions site;
};

std::string TrimLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// TYPE:PATH:FILE, split at the first and the last ':' so the path may hold ':' itself.
ArchiveRecord ParseRecord(const std::string& text) {
  size_t first = text.find(':');
  size_t last = text.rfind(':');
  if (first == std::string::npos || first == last) {
    throw std::invalid_argument("expected TYPE:PATH:FILE: " + text);
  }
  int type = std::stoi(text.substr(0, first));
  std::string path = text.substr(first + 1, last - first - 1);
  std::string source = text.substr(last + 1);
  if (type == kRecordFolder) return ArchiveRecord{type, path, ""};
  return FileRecord(type, path, source);
}

const PackCommand kTailCommand([](CLI::App& app) {
  auto options = std::make_shared<TailOptions>();
  TailFields& f = options->fields;
  CLI::App* command = app.add_subcommand("tail", "Write a tail (static properties and records)");
  command->add_option("--out", options->out, "The file to write")->required();
  command->add_option("--exe", options->exe,
                      "Append the tail to a copy of this executable (default: a bare "
                      "Resources/Tail file)");
  command->add_option("--app-name", f.appName, "Application name (no - or /)")->required();
  command->add_option("--app-version", f.appVersion,
                      "Embedded application's version, a whole number (default: none)");
  command->add_option("--jre-version", f.jreVersion,
                      "Embedded JRE's version, a whole number (default: none)");
  command->add_option("--gu-version", f.guVersion,
                      "Embedded GU's version, a whole number (default: none, a launcher only)");
  command->add_option("--min-splash-ms", f.minSplashMs,
                      "Minimum splash time in milliseconds (default: none)");
  auto* key_hex = command->add_option("--public-key-hex", f.signaturePublicKey,
                                      "The archives' public key, DER in hex (default: none)");
  command->add_option("--public-key-file", options->public_key_file, "A public.hex file")
      ->excludes(key_hex);
  command->add_option("--can-override-splash", f.canOverrideSplash,
                      "1 lets the params file's splash_image replace the splash");
  command->add_option("--install-type", f.installType,
                      "perm_user, perm_all or temporary (default: none, a temporary install)");
  command->add_option("--silent-parameter", f.silentParameter,
                      "An argument that asks for a run without splash (default: none)");
  command->add_option("--java-version", f.requiredJavaVersion,
                      "Java version requirement for a system JRE (default: none)");
  command->add_option("--update-url", f.updateUrl,
                      "Update site URL; D takes the params file's update_url (default: none)");
  command->add_option("--skip-system-jre", f.skipSystemJre,
                      "Any one character: never use a JRE of the system (default: may)");
  AddSiteRuleOptions(command, &options->also_trust, &options->site.min_jre_version,
                     &options->site.min_app_version);
  command->add_option("--record", options->records,
                      "An archive record TYPE:PATH:FILE, in tail order; repeatable");
  command->callback([options]() {
    RunCommand("tail", [&] {
      TailFields fields = options->fields;
      if (!options->public_key_file.empty()) {
        fields.signaturePublicKey = TrimLineEnds(ReadWholeFile(options->public_key_file));
      }
      CheckTailFields(fields);
      SiteRuleOptions site = options->site;
      // The floor a tail carries by default: the JRE it embeds.
      if (site.min_jre_version.empty()) site.min_jre_version = fields.jreVersion;
      for (const std::string& key : options->also_trust) {
        site.also_trust.push_back(PublicKeyFileHex(key));
      }
      CheckSiteRules(site, fields);
      std::vector<ArchiveRecord> records;
      for (const std::string& text : options->records) records.push_back(ParseRecord(text));
      if (options->exe.empty()) {
        WriteTailFile(options->out, fields, records, SiteRuleProperties(site));
      } else {
        WriteExecutableWithTail(options->exe, options->out, fields, records,
                                SiteRuleProperties(site));
      }
    });
  });
});

}  // namespace
}  // namespace pack
