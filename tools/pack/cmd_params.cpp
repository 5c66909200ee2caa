// quillon-pack params: writes a bundle's params file.
//   quillon-pack params --out FILE [--prefix TEXT | --prefix-file FILE]
//                       [--param NAME=VALUE]... [--param-base64-file NAME=FILE]...
// The properties are written in the order given on the command line; a --param-base64-file value
// is the Base64 text of the file (the form a splash_image takes).
#include <iostream>
#include <memory>
#include <stdexcept>

#include "pack/checks.h"
#include "pack/cli.h"
#include "pack/command.h"
#include "pack/tail_writer.h"

namespace pack {
namespace {

struct ParamsOptions {
  std::string out;
  std::string prefix;
  std::string prefix_file;
  std::vector<std::string> params;
  std::vector<std::string> base64_files;
};

Param SplitParam(const std::string& text) {
  size_t equals = text.find('=');
  if (equals == std::string::npos) throw UsageError("--param", text, "expected NAME=VALUE");
  return {text.substr(0, equals), text.substr(equals + 1)};
}

const PackCommand kParamsCommand([](CLI::App& app) {
  auto options = std::make_shared<ParamsOptions>();
  CLI::App* command = app.add_subcommand("params", "Write a params file (dynamic properties)");
  command->add_option("--out", options->out, "The params file to write")->required();
  auto* prefix =
      command->add_option("--prefix", options->prefix, "Bytes ahead of the marker (default: none)");
  command
      ->add_option("--prefix-file", options->prefix_file,
                   "A file whose bytes go ahead of the marker")
      ->excludes(prefix);
  CLI::Option* plain = command->add_option(
      "--param", options->params, "A dynamic property NAME=VALUE; repeatable, kept in order");
  CLI::Option* encoded =
      command->add_option("--param-base64-file", options->base64_files,
                          "A dynamic property NAME=FILE whose value is the file in Base64");
  command->callback([options, command, plain, encoded]() {
    RunCommand("params", [&] {
      std::vector<Param> params;
      size_t next_plain = 0, next_encoded = 0;
      for (CLI::Option* option : command->parse_order()) {
        if (option == plain) {
          params.push_back(SplitParam(options->params.at(next_plain++)));
        } else if (option == encoded) {
          Param param = SplitParam(options->base64_files.at(next_encoded++));
          param.second = Base64Encode(ReadWholeFile(param.second));
          params.push_back(param);
        }
      }
      std::string prefix_bytes =
          options->prefix_file.empty() ? options->prefix : ReadWholeFile(options->prefix_file);
      for (const Param& param : params) {
        if (param.first == "jre_name") CheckFolderName("--param jre_name", param.second);
      }
      CheckLaunchPropertiesFit(params, TailFields());
      WriteParamsFile(options->out, params, prefix_bytes);
    });
  });
});

}  // namespace
}  // namespace pack
