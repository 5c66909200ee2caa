// The files `app` and `publish` embed that come with the packager: the wrapper (stripped, as a
// bundle ships it) and the production GU's jar. The build puts both beside quillon-pack
// (tools/pack/CMakeLists.txt); an installed packager has the wrapper beside it in bin and the jar
// in ../share/quillon.
#pragma once

#include <string>

namespace pack {

constexpr char kRuntimeWrapperName[] = "quillon-wrapper";
constexpr char kRuntimeGuName[] = "quillon-gu.jar";

// The folder of the running quillon-pack; "." when the system does not tell.
std::string PackerFolder();

// The full path of a runtime file: beside quillon-pack, else in ../share/quillon. Throws
// std::runtime_error naming both places when it is in neither.
std::string RuntimeFile(const std::string& name);

}  // namespace pack
