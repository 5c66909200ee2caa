#include "pack/scratch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "pack/cli.h"
#include "util/folder.h"

namespace pack {

namespace {

std::string TempParent() {
  const char* tmp = getenv("TMPDIR");
  std::string parent = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent;
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& prefix) : parent_(TempParent()) {
  std::string pattern = parent_ + "/" + prefix + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error(SystemFailure("cannot create", pattern));
  path_ = buffer.data();
  name_ = path_.substr(parent_.size() + 1);
}

ScratchFolder::~ScratchFolder() {
  // A destructor has nobody to tell; a scratch folder that stays is the system's to clear.
  if (std::optional<Folder> parent = Folder::Open(parent_)) (void)parent->RemoveTree(name_);
}

std::string CaptureStandardOutput(const std::function<void()>& body) {
  std::fflush(stdout);
  FILE* sink = tmpfile();
  if (!sink) throw std::runtime_error(SystemFailure("cannot create", "a temporary file"));
  int saved = dup(STDOUT_FILENO);
  if (saved < 0 || dup2(fileno(sink), STDOUT_FILENO) < 0) {
    std::fclose(sink);
    if (saved >= 0) close(saved);
    throw std::runtime_error(SystemFailure("cannot redirect", "standard output"));
  }
  auto restore = [&] {
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
  };
  try {
    body();
  } catch (...) {
    restore();
    std::fclose(sink);
    throw;
  }
  restore();
  std::string text;
  std::rewind(sink);
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, sink)) > 0) text.append(block, got);
  std::fclose(sink);
  return text;
}

}  // namespace pack
