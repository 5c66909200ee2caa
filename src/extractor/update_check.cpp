#include "extractor/update_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stream/pipeline.h"
#include "ui/splash.h"
#include "util/helpers.h"
#include "util/logging.h"

namespace {

std::string VersionFileName(const std::string& jre_name) {
  return "Quillon-" + jre_name + "-version.txt";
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
  std::string local = LocalJreVersionFilePath(gu_folder, jre_name);
  std::string request = JreVersionRequestUrl(update_url, jre_name);
  // Only the request matters here (it lets the server side see which proxy the client uses);
  // whether the copy arrived is of no consequence to this run.
  DownloadToFile(request, local);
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
  if (!DownloadToFile(request, local)) {
    if (show_ui) HideSplash();
    LogAlert("[JREDownload] Failed to download JRE version file\n");
    return std::nullopt;
  }
  SetProgress(-1);
  LogMessage("[JREDownload] JRE version downloaded OK [%s]\n", local.c_str());

  std::string version;
  FilePtr file(fopen(local.c_str(), "rb"));
  if (!file) {
    // Nothing to read: the version stays empty and the archive request that follows fails.
    LogMessage("[JREDownload] ************************** Unable to open version file! [%d]\n",
               errno);
  } else {
    LogMessage("[JREDownload] Extracting version: ");
    int c;
    while ((c = fgetc(file.get())) != EOF) {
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
  }
  LogMessage("[JREDownload] JRE Version is %s\n", version.c_str());
  return version;
}

std::string JreArchiveUrl(const std::string& update_url, const std::string& jre_name,
                          const std::string& version) {
  return update_url + "Quillon-" + jre_name + "-" + version + "-archive.p2.l2";
}
