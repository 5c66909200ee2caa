// The options of every command that writes a tail for the rules of its update site: the keys the
// bundle trusts beside its own, and the lowest JRE version it takes from its site. The same words
// on each command, so that --help says the same thing everywhere.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace pack {

// Adds --also-trust PUBLIC_KEY (repeatable, into *also_trust: files, public.der or public.hex)
// and --min-jre-version N (into *min_jre_version) to command.
inline void AddSiteRuleOptions(CLI::App* command, std::vector<std::string>* also_trust,
                               std::string* min_jre_version) {
  command
      ->add_option("--also-trust", *also_trust,
                   "A public key (public.der or public.hex) whose signatures the bundle takes "
                   "beside its own key's, to move users to a new key; repeatable")
      ->check(CLI::ExistingFile);
  command->add_option("--min-jre-version", *min_jre_version,
                      "The lowest JRE version the bundle installs from its update site, a whole "
                      "number (default: the JRE version the bundle embeds; none without one)");
}

}  // namespace pack
