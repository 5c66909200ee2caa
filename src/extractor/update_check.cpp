/*
 * Asks an update site which version of a component it offers and judges whether this bundle may
 * take it. Both routes build the same request and keep a copy of the answer in the GU folder: the
 * unsigned route reads the version off the start of the text, the signed route passes the text
 * through AcceptVersionFile. The signed lengths then become the limits of the archive download.
 * Keys and the current time are passed in by the caller. LookAtSite takes the signed route without
 * splash, alert or run failure and returns the result as a kind and a sentence.
 */
#include "extractor/update_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/record_stream.h"
#include "extractor/tail_format.h"
#include "stream/pipeline.h"
#include "ui/splash.h"
#include "util/folder.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/run_failure.h"

namespace {

// The version file as the server gave it, at most kMaxVersionFileBytes, timed.
[[nodiscard]] VersionFetch FetchVersionText(const std::string& request) {
  // Either text or failure is filled, and callers tell them apart by whether text is present, not
  // by its length: an empty file that downloaded well is still a success.
  VersionFetch fetch;
  // The address without its time query: the part a person can check.
  fetch.url = request.substr(0, request.find('?'));
  const uint64_t started = NowMillis();
  MemoryDownload download =
      DownloadToMemory(request, kMaxVersionFileBytes, kVersionFileDownloadLimits);
  fetch.seconds = static_cast<double>(NowMillis() - started) / 1000.0;
  // Copied on failure too, since FetchFailureSentence and LookAtSite use the status to tell an
  // unreachable site (0) from one that answered with an error.
  fetch.status = download.status;
  if (download.ok) {
    fetch.text = std::move(download.bytes);
  } else {
    fetch.failure = download.failure.empty() ? "the download failed" : download.failure;
  }
  return fetch;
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
  // write may take fewer bytes than it was given, so each pass goes on from what is already
  // written. An interrupted call is repeated; a return of 0 counts as EIO, or the loop would never
  // end. An empty text skips the loop and leaves an empty file.
  while (file && written < text.size()) {
    ssize_t n = write(file.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<size_t>(n);
  }
  // Some write errors show up only at close, so its result counts as well. release gives up
  // ownership first, which keeps the descriptor from being closed a second time when file goes out
  // of scope.
  if (file && written == text.size() && close(file.release()) == 0) return;
  if (error == 0) error = errno;
  LogMessage("[JREDownload] Could not keep the version file in %s: %s\n", gu_folder.c_str(),
             strerror(error));
}

// A tab is not among these, so it goes on to IsJreVersionCharacter and makes the version invalid
// instead of ending it.
bool EndsVersion(int c) {
  return c == '\r' || c == '\n' || c == ' ';
}

// Shows the splash (unless !show_ui), fetches the version file and keeps its copy; nullopt,
// after the alert (splash hidden), when the download failed.
[[nodiscard]] std::optional<std::string> FetchVersionFileText(const std::string& gu_folder,
                                                              const std::string& update_url,
                                                              const std::string& jre_name,
                                                              bool show_ui) {
  std::string local = LocalJreVersionFilePath(gu_folder, jre_name);
  std::string request = JreVersionRequestUrl(update_url, jre_name);
  if (show_ui) ShowSplash();
  LogMessage("[JREDownload] Fetching JRE Version from %s\n", request.c_str());
  LogMessage("[JREDownload] Saving into %s\n", local.c_str());
  VersionFetch fetch = FetchVersionText(request);
  if (!fetch.text) {
    if (show_ui) HideSplash();
    LogAlert("[JREDownload] Failed to download JRE version file\n");
    NoteRunFailure(FailureRemedy::kTryAgainOnline,
                   "The Java runtime it needs could not be downloaded: %s",
                   FetchFailureSentence(fetch).c_str());
    return std::nullopt;
  }
  const std::optional<std::string>& text = fetch.text;
  // A copy that cannot be kept is only logged: the caller works on the text in memory and does not
  // read the file back.
  KeepVersionCopy(gu_folder, jre_name, *text);
  SetProgress(-1);
  LogMessage("[JREDownload] JRE version downloaded OK [%s]\n", local.c_str());
  return text;
}

// Signs, dots and blanks fail, and so does an empty text: "17" passes, "17.0" and "-1" do not.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

SiteRules SiteRulesOf(const TailProperties& properties) {
  SiteRules rules;
  for (const auto& [name, value] : properties) {
    // Any rule stated is read as the strict one: a bundle never falls back to trusting less
    // than its packager meant.
    if (name == kSiteRulesProperty) rules.strict = true;
    // Repeated names add up here, in file order, while for the two floors the last occurrence
    // replaces the earlier ones.
    if (name == kAlsoTrustProperty) rules.also_trust.push_back(value);
    if (name == kMinJreVersionProperty) rules.min_jre_version = value;
    if (name == kMinAppVersionProperty) rules.min_app_version = value;
  }
  return rules;
}

DownloadLimits SignedArchiveLimits(int64_t length) {
  DownloadLimits limits = kArchiveDownloadLimits;
  // The time allowed grows with the signed length: a fixed base plus the seconds the archive takes
  // at the least acceptable rate.
  limits.total_seconds =
      kSignedArchiveBaseSeconds + static_cast<double>(length) / kSignedArchiveLeastRate;
  // length must not be negative, because the cast would turn it into a huge limit.
  // AcceptVersionFile refuses lengths of zero or less before they get here.
  limits.max_bytes = static_cast<uint64_t>(length);
  return limits;
}

// An empty result means the offer may be taken. Versions are compared as numbers and an equal one
// passes: with "17" as the highest so far, "16" is refused and "17" is not. When both checks would
// refuse, the sentence names the installation's highest version, as that is tested first. An
// absent highest or an empty floor switches its check off.
std::string DowngradeRefusal(const Release& offered, const std::optional<std::string>& highest,
                             const std::string& floor) {
  const int64_t version = TextToLong(offered.version.c_str());
  const std::string offer = "The update site offers " + offered.name + " " + offered.version + "; ";
  if (highest && version < TextToLong(highest->c_str())) {
    return offer + "this installation has had " + *highest + ": refusing a downgrade";
  }
  if (!floor.empty() && version < TextToLong(floor.c_str())) {
    return offer + "this bundle needs at least " + floor + ": refusing a downgrade";
  }
  return "";
}

// The milliseconds make the address differ from one request to the next, so a cache that goes by
// the whole address does not answer with an old version file.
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

// The parts are joined without a separator, so update_url must already end with "/".
// FetchVersionText later cuts the address at the first '?' for its messages.
std::string JreVersionRequestUrl(const std::string& update_url, const std::string& jre_name) {
  return update_url + VersionFileName(jre_name) + "?time=" + TimeQueryValue();
}

void FetchJreVersionFile(const std::string& gu_folder, const std::string& update_url,
                         const std::string& jre_name) {
  // Returns before any request is made. Here neither this case nor a failed download raises an
  // alert or notes a run failure, unlike in FetchVersionFileText.
  if (IsPlaceholderUpdateUrl(update_url)) {
    LogMessage("[Extractor] Invalid Update URL. Skipping...\n");
    return;
  }
  // Only the request matters here (it lets the server side see which proxy the client uses);
  // whether the copy arrived is of no consequence to this run.
  VersionFetch fetch = FetchVersionText(JreVersionRequestUrl(update_url, jre_name));
  if (fetch.text) KeepVersionCopy(gu_folder, jre_name, *fetch.text);
}

std::optional<std::string> FetchRemoteJreVersion(const std::string& gu_folder,
                                                 const std::string& update_url,
                                                 const std::string& jre_name, bool silent,
                                                 bool prepare_only) {
  std::optional<std::string> text =
      FetchVersionFileText(gu_folder, update_url, jre_name, !silent && !prepare_only);
  if (!text) return std::nullopt;

  std::string version;
  LogMessage("[JREDownload] Extracting version: ");
  // Reads up to the first ending character or the end of the text: "17\r\n" gives "17", and so
  // does "17" alone. Whatever follows the ending character is not looked at.
  for (char byte : *text) {
    // Goes through unsigned char so that bytes above 127 are logged as 128 to 255 and not as
    // negative numbers.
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
    // Tested after the character is added, so a version of exactly kMaxJreVersionLength characters
    // passes and one more refuses it; it is never cut to fit.
    if (version.size() > kMaxJreVersionLength) {
      LogMessage("\n[JREDownload] Version invalid (too long)\n");
      return std::nullopt;
    }
  }
  LogMessage("\n");
  LogMessage("[JREDownload] JRE Version is %s\n", version.c_str());
  // An empty file, or one that begins with an ending character, arrives here with an empty
  // version, which is not the same as nullopt.
  return version;
}

std::optional<VersionFileFields> AcceptVersionFile(const std::string& text, const std::string& url,
                                                   const Release& wanted,
                                                   const std::vector<rsa_key*>& keys, int64_t now,
                                                   std::string* refusal) {
  const std::string file = "The update site's version file " + url;
  std::string problem;
  std::optional<VersionFile> parsed = ParseVersionFile(text, &problem);
  if (!parsed) {
    *refusal = file + " is not one this bundle can check: " + problem;
    return std::nullopt;
  }
  // The signature is checked before any field is used, so the checks below, and the messages that
  // quote the fields, work on signed values.
  if (!VersionFileVerifies(*parsed, keys)) {
    *refusal = file + " is not signed with a key this bundle trusts";
    return std::nullopt;
  }
  const VersionFileFields& fields = parsed->fields;
  const Release& offered = fields.release;
  // A good signature is not enough: a file signed for another component or another name must not
  // be accepted in place of the wanted one.
  if (offered.component != wanted.component || offered.name != wanted.name) {
    *refusal = file + " offers the " + offered.component + " " + offered.name + " " +
               offered.version + ", not the " + wanted.component + " " + wanted.name;
    return std::nullopt;
  }
  // The first line must equal the signed version, so a reader that takes only the first line and
  // one that checks the signature get the same answer. Digits alone also make the numeric
  // comparison in DowngradeRefusal meaningful.
  if (offered.version != parsed->first_line || !AllDigits(offered.version) ||
      offered.version.size() > kMaxJreVersionLength) {
    *refusal = file + " signs the version " + offered.version + " under the version " +
               parsed->first_line + ": only one whole number is a version";
    return std::nullopt;
  }
  // The moment of expiry already counts as expired: with expires 1000, a now of 999 passes and
  // 1000 is refused. A file that states no expiry is not refused for its age.
  if (fields.expires && now >= *fields.expires) {
    *refusal = file + " expired " + std::to_string(now - *fields.expires) +
               " s ago: the site has not been signed again since";
    return std::nullopt;
  }
  // Both lengths become download limits in OfferOf, where zero or a negative number would make no
  // sense.
  if (fields.length <= 0 || fields.decoded_length <= 0) {
    *refusal = file + " signs no length for its archive";
    return std::nullopt;
  }
  return fields;
}

std::optional<VersionFileFields> FetchSignedVersion(const std::string& gu_folder,
                                                    const std::string& update_url,
                                                    const Release& wanted,
                                                    const std::vector<rsa_key*>& keys, int64_t now,
                                                    bool silent, bool prepare_only) {
  // The copy in the GU folder is written before the text is judged, so a file that is refused
  // below is still kept there.
  std::optional<std::string> text =
      FetchVersionFileText(gu_folder, update_url, wanted.name, !silent && !prepare_only);
  if (!text) return std::nullopt;
  std::string refusal;
  // The address is built again without the time query, because it appears in the refusal a person
  // reads.
  std::optional<VersionFileFields> fields = AcceptVersionFile(
      *text, update_url + VersionFileName(wanted.name), wanted, keys, now, &refusal);
  if (!fields) {
    LogAlert("%s\n", refusal.c_str());
    NoteRunFailure(FailureRemedy::kTryAgainOnline, "%s", refusal.c_str());
    return std::nullopt;
  }
  LogMessage("[JREDownload] The signed version file offers %s %s %s: %lld bytes, %lld decoded\n",
             fields->release.component.c_str(), fields->release.name.c_str(),
             fields->release.version.c_str(), static_cast<long long>(fields->length),
             static_cast<long long>(fields->decoded_length));
  LogMessage("[JREDownload] JRE Version is %s\n", fields->release.version.c_str());
  return fields;
}

std::string JreArchiveUrl(const std::string& update_url, const std::string& jre_name,
                          const std::string& version) {
  return ArchiveUrl(update_url, jre_name, version);
}

std::string VersionFileName(const std::string& name) {
  return "Quillon-" + name + "-version.txt";
}

// For the name "Mac64JRE" and the version "17" the file is Quillon-Mac64JRE-17-archive.p2.l2, put
// directly after update_url, which must end with "/".
std::string ArchiveUrl(const std::string& update_url, const std::string& name,
                       const std::string& version) {
  return update_url + "Quillon-" + name + "-" + version + "-archive.p2.l2";
}

VersionFetch FetchVersionFileOf(const std::string& update_url, const std::string& name) {
  return FetchVersionText(JreVersionRequestUrl(update_url, name));
}

std::string FetchFailureSentence(const VersionFetch& fetch) {
  // Status 0 means no answer came, so the sentence tells how long the run waited, to a tenth of a
  // second; with any other status the site did answer and the time is left out.
  if (fetch.status == 0) {
    char waited[32];
    snprintf(waited, sizeof waited, "%.1f", fetch.seconds);
    return "the update site could not be reached at " + fetch.url + " (waited " + waited +
           " s): " + fetch.failure;
  }
  return fetch.url + " could not be fetched: " + fetch.failure;
}

// Two separate caps come from the signed fields: length bounds the bytes downloaded,
// decoded_length the bytes they decode to. Pass fields that AcceptVersionFile returned, as the
// lengths are not checked again.
SiteOffer OfferOf(const VersionFileFields& fields) {
  SiteOffer offer;
  offer.release = fields.release;
  offer.limits = SignedArchiveLimits(fields.length);
  offer.max_stream_bytes = fields.decoded_length;
  return offer;
}

SiteLook LookAtSite(const std::string& gu_folder, const std::string& update_url,
                    const Release& wanted, const std::vector<rsa_key*>& keys, int64_t now) {
  SiteLook look;
  look.fetch = FetchVersionFileOf(update_url, wanted.name);
  if (!look.fetch.text) {
    // Only 404 is read as "not published"; another error status, such as 500, becomes kFailed, and
    // 0 becomes kUnreachable.
    look.kind = look.fetch.status == 404 ? SiteLook::Kind::kNotPublished
                : look.fetch.status == 0 ? SiteLook::Kind::kUnreachable
                                         : SiteLook::Kind::kFailed;
    look.why = FetchFailureSentence(look.fetch);
    return look;
  }
  // An empty gu_folder means that no copy is kept; the look itself goes on the same way.
  if (!gu_folder.empty()) KeepVersionCopy(gu_folder, wanted.name, *look.fetch.text);
  std::optional<VersionFileFields> fields =
      AcceptVersionFile(*look.fetch.text, look.fetch.url, wanted, keys, now, &look.why);
  if (!fields) {
    look.kind = SiteLook::Kind::kRefused;
    return look;
  }
  // kOffered says that the file is signed, current and for the wanted release. It does not compare
  // versions: whether the offer is a downgrade is for DowngradeRefusal to tell.
  look.kind = SiteLook::Kind::kOffered;
  look.offer = OfferOf(*fields);
  return look;
}
