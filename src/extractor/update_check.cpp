#include "extractor/update_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stream/pipeline.h"
#include "ui/splash.h"
#include "util/folder.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/run_failure.h"

namespace {

std::string VersionFileName(const std::string& jre_name) {
  return "Quillon-" + jre_name + "-version.txt";
}

// The version file as the server gave it, at most kMaxVersionFileBytes; nullopt when the
// download failed (an answer other than 2xx included), with *failure (when given) saying why.
std::optional<std::string> FetchVersionText(const std::string& request,
                                            std::string* failure = nullptr) {
  MemoryDownload download =
      DownloadToMemory(request, kMaxVersionFileBytes, kVersionFileDownloadLimits);
  if (!download.ok) {
    if (failure) *failure = download.failure.empty() ? "the download failed" : download.failure;
    return std::nullopt;
  }
  return download.bytes;
}

// The GU folder keeps what was fetched, written as a new file: whatever stands at the name (a
// link planted there included) is removed first, never written through.
void KeepVersionCopy(const std::string& gu_folder, const std::string& jre_name,
                     const std::string& text) {
  int error = 0;
  std::optional<Folder> folder = Folder::Open(gu_folder, &error);
  platform::UniqueFd file;
  if (folder) file = folder->CreateFile(VersionFileName(jre_name), 0644, O_WRONLY, true, &error);
  size_t written = 0;
  while (file && written < text.size()) {
    ssize_t n = write(file.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (file && written == text.size() && close(file.release()) == 0) return;
  if (error == 0) error = errno;
  LogMessage("[JREDownload] Could not keep the version file in %s: %s\n", gu_folder.c_str(),
             strerror(error));
}

bool EndsVersion(int c) {
  return c == '\r' || c == '\n' || c == ' ';
}

}  // namespace

bool IsPlaceholderUpdateUrl(const std::optional<std::string>& url) {
  if (!url) return false;
  return url->compare(0, strlen(kPlaceholderUpdateUrl), kPlaceholderUpdateUrl) == 0;
}

std::string TimeQueryValue() {
  return std::to_string(NowMillis());
}

bool IsJreVersionCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_';
}

std::string LocalJreVersionFilePath(const std::string& gu_folder, const std::string& jre_name) {
  return PathJoin(gu_folder, {VersionFileName(jre_name)});
}

std::string JreVersionRequestUrl(const std::string& update_url, const std::string& jre_name) {
  return update_url + VersionFileName(jre_name) + "?time=" + TimeQueryValue();
}

void FetchJreVersionFile(const std::string& gu_folder, const std::string& update_url,
                         const std::string& jre_name) {
  if (IsPlaceholderUpdateUrl(update_url)) {
    LogMessage("[Extractor] Invalid Update URL. Skipping...\n");
    return;
  }
  std::string request = JreVersionRequestUrl(update_url, jre_name);
  // Only the request matters here (it lets the server side see which proxy the client uses);
  // whether the copy arrived is of no consequence to this run.
  std::optional<std::string> text = FetchVersionText(request);
  if (text) KeepVersionCopy(gu_folder, jre_name, *text);
}

std::optional<std::string> FetchRemoteJreVersion(const std::string& gu_folder,
                                                 const std::string& update_url,
                                                 const std::string& jre_name, bool silent,
                                                 bool prepare_only) {
  const bool show_ui = !silent && !prepare_only;
  std::string local = LocalJreVersionFilePath(gu_folder, jre_name);
  std::string request = JreVersionRequestUrl(update_url, jre_name);

  if (show_ui) ShowSplash();
  LogMessage("[JREDownload] Fetching JRE Version from %s\n", request.c_str());
  LogMessage("[JREDownload] Saving into %s\n", local.c_str());
  std::string failure;
  std::optional<std::string> text = FetchVersionText(request, &failure);
  if (!text) {
    if (show_ui) HideSplash();
    LogAlert("[JREDownload] Failed to download JRE version file\n");
    // The address without its time query: the part a person can check.
    NoteRunFailure(FailureRemedy::kTryAgainOnline,
                   "The Java runtime it needs could not be downloaded from %s: %s",
                   request.substr(0, request.find('?')).c_str(), failure.c_str());
    return std::nullopt;
  }
  KeepVersionCopy(gu_folder, jre_name, *text);
  SetProgress(-1);
  LogMessage("[JREDownload] JRE version downloaded OK [%s]\n", local.c_str());

  std::string version;
  LogMessage("[JREDownload] Extracting version: ");
  for (char byte : *text) {
    int c = static_cast<unsigned char>(byte);
    LogMessage("%c", c);
    if (EndsVersion(c)) {
      LogMessage("\n[JREDownload] Spaces in version file, assuming EOF\n");
      break;
    }
    // The version becomes part of a folder name and of a URL: a '/', a '?', a '%' or a
    // control character must not get that far.
    if (!IsJreVersionCharacter(static_cast<char>(c))) {
      LogMessage("\n[JREDownload] Version invalid (character %d not allowed)\n", c);
      return std::nullopt;
    }
    version.push_back(static_cast<char>(c));
    if (version.size() > kMaxJreVersionLength) {
      LogMessage("\n[JREDownload] Version invalid (too long)\n");
      return std::nullopt;
    }
  }
  LogMessage("\n");
  LogMessage("[JREDownload] JRE Version is %s\n", version.c_str());
  return version;
}

std::string JreArchiveUrl(const std::string& update_url, const std::string& jre_name,
                          const std::string& version) {
  return update_url + "Quillon-" + jre_name + "-" + version + "-archive.p2.l2";
}
