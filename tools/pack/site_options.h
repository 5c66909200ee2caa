// The options of every command that writes a tail for the rules of its update site: the keys the
// bundle trusts beside its own, and its floors, the lowest JRE and application versions it
// launches. The same words on each command, so that --help says the same thing everywhere.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace pack {

// Adds --also-trust PUBLIC_KEY (repeatable, into *also_trust: files, public.der or public.hex),
// --min-jre-version N and --min-app-version N (into the two floors) to command.
inline void AddSiteRuleOptions(CLI::App* command, std::vector<std::string>* also_trust,
                               std::string* min_jre_version, std::string* min_app_version) {
  command
      ->add_option("--also-trust", *also_trust,
                   "A public key (public.der or public.hex) whose signatures the bundle takes "
                   "beside its own key's, to move users to a new key; repeatable")
      ->check(CLI::ExistingFile);
  command->add_option("--min-jre-version", *min_jre_version,
                      "The lowest JRE version the bundle installs from its update site and "
                      "launches, a whole number: a start that finds an older JRE installed "
                      "installs a newer one first (default: the JRE version the bundle embeds; "
                      "none without one)");
  command->add_option("--min-app-version", *min_app_version,
                      "The lowest application version the bundle launches, a whole number: a "
                      "start that finds an older one installed fetches a newer one from the "
                      "update site first (default: none)");
}

}  // namespace pack
