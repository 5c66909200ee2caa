/*
 * Finds the first set of JVM options that a launch can go on with, and remembers what was learned
 * about each set. ChooseWorkingOptions walks the candidates: RecordedVerdict looks a set up in the
 * user's record, and on a miss CheckOptionsWithJava runs a child and RecordVerdict stores the
 * answer. The record is a flat run of zero-terminated fields that WriteRecord and ReadRecord must
 * lay out and read in the same order. No state is kept in memory between calls; the record file is
 * all that lasts.
 */
#include "extractor/launch_options.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/record_stream.h"
#include "platform/file_system.h"
#include "util/clock.h"
#include "util/folder.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/process.h"

namespace {

constexpr char kRecordPrefix[] = "JRE-CheckedOptions-";
// The first of these bytes of the JVM's answer are kept for the log.
constexpr size_t kAnswerLimit = 4000;
// Longest option text read back from a record; a longer one reads as another set.
constexpr int kRecordFieldLimit = 65536;
// A temporary record older than this was left by a run that ended while it wrote.
constexpr uint64_t kStalePartialMs = 10 * 60 * 1000;
// What the JVM's version text says when it mapped the JRE's class-data archive.
constexpr char kSharingMark[] = ", sharing)";

// For log lines only: an option that holds a space is not quoted, so the text cannot be split back
// into the set.
std::string Joined(const std::vector<std::string>& options) {
  if (options.empty()) return "(none)";
  std::string text;
  for (const std::string& option : options) {
    if (!text.empty()) text += ' ';
    text += option;
  }
  return text;
}

// The child's output (standard output and error together), read until it ends or the deadline
// passes; false when the deadline passed first.
[[nodiscard]] bool ReadUntil(int fd, std::chrono::steady_clock::time_point deadline,
                             std::string* answer) {
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is worked out anew each round, so many small reads or interrupted calls cannot
    // stretch the deadline. This test also keeps a negative number from poll, which would take it
    // as waiting without limit.
    if (left.count() <= 0) return false;
    struct pollfd ready = {fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) return false;
    if (polled < 0) return true;  // nothing more can be read: as if it had ended
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    // Output past the limit is still read but dropped, because a child facing a full pipe would
    // block and seem to hang. With 3900 bytes held and 4096 read, 100 are appended; later reads
    // add 0.
    const size_t room = kAnswerLimit > answer->size() ? kAnswerLimit - answer->size() : 0;
    answer->append(chunk, std::min(room, static_cast<size_t>(got)));
  }
}

// Each line of the JVM's answer as a log line of its own.
void LogAnswer(const std::string& answer) {
  size_t start = 0;
  while (start < answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string::npos) end = answer.size();
    // Blank lines are skipped, and a last line without a newline runs to the end of the text.
    if (end > start) {
      LogMessage("[Extractor]   %s\n", answer.substr(start, end - start).c_str());
    }
    start = end + 1;
  }
}

struct RecordedSet {
  OptionsVerdict verdict;
  std::vector<std::string> options;
};

[[nodiscard]] std::optional<Folder> OpenQnApps(const std::string& master, int* error) {
  std::optional<Folder> folder = Folder::Open(master, error);
  if (!folder) return std::nullopt;
  return folder->OpenChild("QNApps", error);
}

// The record's sets, newest first; empty when there is none or it is not the user's own.
std::vector<RecordedSet> ReadRecord(const Folder& qnapps, const std::string& name) {
  std::vector<RecordedSet> sets;
  struct stat st;
  int error = 0;
  platform::UniqueFd fd = qnapps.OpenRegular(name, &st, &error);
  if (!fd) {
    if (error != ENOENT) {
      LogMessage("[Extractor] Not reading %s/%s: %s\n", qnapps.path().c_str(), name.c_str(),
                 strerror(error));
    }
    return sets;
  }
  if (!OwnedByAndPrivate(st, geteuid())) {
    LogMessage("[Extractor] Not reading %s/%s: it is not a file of this user's own\n",
               qnapps.path().c_str(), name.c_str());
    return sets;
  }
  FilePtr file(fdopen(fd.release(), "rb"));
  if (!file) return sets;
  const int64_t count = ReadLong(file.get(), "Checked Sets");
  // The count comes from the file, so the loop is also bounded by the number of sets a record may
  // keep.
  for (int64_t i = 0; i < count && i < static_cast<int64_t>(kCheckedOptionSets); ++i) {
    const int64_t verdict = ReadLong(file.get(), "Checked Verdict");
    const int64_t options = ReadLong(file.get(), "Checked Option Count");
    // Values above 2 are turned away before the cast, so kUnchecked is never read back. Sets read
    // before the bad one are kept.
    if (feof(file.get()) || verdict < 0 || verdict > 2 || options < 0) break;
    RecordedSet set{static_cast<OptionsVerdict>(verdict), {}};
    for (int64_t j = 0; j < options && !feof(file.get()); ++j) {
      set.options.push_back(ReadStringN(file.get(), "Checked Option", kRecordFieldLimit));
    }
    // A list that stopped before its announced count is dropped: the shorter list could equal a
    // different set and lend it a verdict that was never given.
    if (feof(file.get()) && static_cast<int64_t>(set.options.size()) < options) break;
    sets.push_back(std::move(set));
  }
  return sets;
}

// The zero byte ends the field, so an option may contain spaces or newlines and still be read back
// as one.
void AppendField(std::string* bytes, const std::string& text) {
  bytes->append(text);
  bytes->push_back('\0');
}

// Writes the record whole under a name of its own and moves it over the old one.
[[nodiscard]] bool WriteRecord(const Folder& qnapps, const std::string& name,
                               const std::vector<RecordedSet>& sets) {
  std::string bytes;
  // One set with verdict kStarted and the option -Xmx512m gives four fields: 1 (sets), 1
  // (verdict), 1 (options), -Xmx512m.
  AppendField(&bytes, std::to_string(sets.size()));
  for (const RecordedSet& set : sets) {
    AppendField(&bytes, std::to_string(static_cast<int>(set.verdict)));
    AppendField(&bytes, std::to_string(set.options.size()));
    for (const std::string& option : set.options) AppendField(&bytes, option);
  }
  // What a run that was ended while it wrote left behind goes first.
  const uint64_t now_ms = NowMillis();
  for (const std::string& entry : qnapps.List()) {
    if (entry.rfind(name + ".partial-", 0) != 0) continue;
    std::optional<struct stat> st = qnapps.Stat(entry);
    // The age limit is added to the file's time instead of subtracting that time from now, since
    // the unsigned difference would wrap for a file dated ahead of the clock. A file changed at
    // second 1000 goes once now_ms is past 1600000; a younger one may belong to a run that is
    // still writing.
    if (st && now_ms > static_cast<uint64_t>(platform::ModifiedTime(*st).tv_sec) * 1000 +
                           kStalePartialMs) {
      // One that stays is tried again by the next record, and is never read.
      (void)qnapps.RemoveTree(entry);
    }
  }
  // The process id and the time keep two launches from writing into the same file, and the
  // ".partial-" part is what the sweep above looks for.
  const std::string partial =
      name + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(now_ms);
  int error = 0;
  platform::UniqueFd fd = qnapps.CreateFile(partial, 0600, O_WRONLY, false, &error);
  bool written = static_cast<bool>(fd);
  // write may take only part of the bytes, so done moves on by what was taken until all are out.
  for (size_t done = 0; written && done < bytes.size();) {
    const ssize_t wrote = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = errno;
      written = false;
    } else {
      done += static_cast<size_t>(wrote);
    }
  }
  // Closed before the rename because some file systems report a failed write only here; the old
  // record then stays in place.
  if (written && !fd.Close()) {
    error = errno;
    written = false;
  }
  // Replacing by rename means that a launch reading at the same time finds either the old record
  // or the new one, never half of one.
  if (written) error = qnapps.Rename(partial, qnapps, name, platform::RenameMode::kReplace);
  if (!written || error != 0) {
    LogMessage("[Extractor] Could not record the checked JVM options in %s/%s: %s\n",
               qnapps.path().c_str(), name.c_str(), strerror(error));
    // A partial that stays goes with the stale ones at the next record.
    (void)qnapps.RemoveTree(partial);
    return false;
  }
  return true;
}

// Each text completes a sentence that begins with "the JVM". The switch has no default, so the
// return after it covers values outside the enum.
const char* VerdictText(OptionsVerdict verdict) {
  switch (verdict) {
    case OptionsVerdict::kRefused:
      return "refuses them";
    case OptionsVerdict::kStarted:
      return "starts with them";
    case OptionsVerdict::kStartedSharing:
      return "starts with them and shares class data";
    case OptionsVerdict::kUnchecked:
      return "was not seen to end with them";
  }
  return "?";
}

}  // namespace

// The uid gives users who share a master folder a record each: folder jre-17 and uid 1000 give
// JRE-CheckedOptions-jre-17-1000.
std::string CheckedOptionsFileName(const std::string& jre_folder, unsigned uid) {
  return kRecordPrefix + jre_folder + "-" + std::to_string(uid);
}

// Starts the child with its output on a pipe, reads until the pipe ends or time runs out, then
// reaps the child and judges it by its exit status and its text.
std::optional<OptionsVerdict> CheckOptionsWithJava(const std::string& java,
                                                   const std::vector<std::string>& options,
                                                   int timeout_ms) {
  std::vector<std::string> argv = {java, "-XX:+IgnoreUnrecognizedVMOptions"};
  argv.insert(argv.end(), options.begin(), options.end());
  // Goes last because the java launcher stops reading options at -version. It makes the child
  // create a JVM with the set and then end, with no main class needed.
  argv.push_back("-version");
  LogMessage("[Extractor] Checking the JVM options with %s -version: %s\n", java.c_str(),
             Joined(options).c_str());

  const uint64_t started_ms = NowMillis();
  platform::UniqueFd read_end;
  platform::UniqueFd write_end;
  if (const int error = platform::OpenPipe(&read_end, &write_end)) {
    LogMessage("[Extractor] Could not check the JVM options: %s\n", strerror(error));
    return std::nullopt;
  }
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which must stay unchanged until the child has
  // been started.
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  ChildOptions child;
  // Both streams share the pipe because java prints its version text on standard error, while the
  // reasons for a failed start may come on either.
  child.stdout_fd = write_end.get();
  child.stderr_fd = write_end.get();
  pid_t pid = -1;
  const int start_error = StartChild(&pid, args[0], args.data(), child);
  // The parent must give up its own write end before reading: while it is open the pipe never
  // reports its end, and every check would run into the timeout.
  write_end.reset();
  if (start_error != 0) {
    LogMessage("[Extractor] Could not start %s to check the JVM options: %s\n", java.c_str(),
               strerror(start_error));
    return std::nullopt;
  }
  std::string answer;
  const bool ended =
      ReadUntil(read_end.get(),
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), &answer);
  // Killed before the wait below, which would otherwise last as long as the child does. The child
  // is not reaped yet, so pid still names it.
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  const bool waited = WaitForChild(pid, &status) == pid;
  const uint64_t took_ms = NowMillis() - started_ms;
  // Tested ahead of the exit status: the child killed above did not exit normally and would
  // otherwise be taken for a refusal.
  if (!ended) {
    LogMessage(
        "[Extractor] The JVM option check did not end within %d ms: these options are left out "
        "of this launch\n",
        timeout_ms);
    return OptionsVerdict::kUnchecked;
  }
  // WEXITSTATUS means something only after WIFEXITED, so the order of these tests matters. A child
  // ended by a signal of its own counts as refusing.
  if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    LogMessage("[Extractor] The JVM refuses these options (checked in %" PRIu64 " ms); it said:\n",
               took_ms);
    LogAnswer(answer);
    return OptionsVerdict::kRefused;
  }
  // The version text closes its VM line with something like "mixed mode, sharing)" when the
  // archive is mapped. Only the part of the answer that ReadUntil kept is searched.
  const bool sharing = answer.find(kSharingMark) != std::string::npos;
  LogMessage("[Extractor] The JVM starts with these options%s (checked in %" PRIu64 " ms)\n",
             sharing ? " and shares class data" : "", took_ms);
  return sharing ? OptionsVerdict::kStartedSharing : OptionsVerdict::kStarted;
}

std::optional<OptionsVerdict> RecordedVerdict(const std::string& master,
                                              const std::string& jre_folder,
                                              const std::vector<std::string>& options) {
  std::optional<Folder> qnapps = OpenQnApps(master, nullptr);
  if (!qnapps) return std::nullopt;
  for (const RecordedSet& set :
       ReadRecord(*qnapps, CheckedOptionsFileName(jre_folder, geteuid()))) {
    // The comparison is exact and in order: the same options in another order are a different set
    // and get their own check.
    if (set.options == options) return set.verdict;
  }
  return std::nullopt;
}

void RecordVerdict(const std::string& master, const std::string& jre_folder,
                   const std::vector<std::string>& options, OptionsVerdict verdict) {
  // ReadRecord stops at a verdict above 2, so a stored kUnchecked would also hide the sets behind
  // it.
  if (verdict == OptionsVerdict::kUnchecked) return;
  int error = 0;
  std::optional<Folder> qnapps = OpenQnApps(master, &error);
  if (!qnapps) {
    LogMessage("[Extractor] Could not record the checked JVM options in %s/QNApps: %s\n",
               master.c_str(), strerror(error));
    return;
  }
  const std::string name = CheckedOptionsFileName(jre_folder, geteuid());
  std::vector<RecordedSet> sets = ReadRecord(*qnapps, name);
  // An earlier entry for the same options goes first, so each set stands in the record once and
  // RecordedVerdict finds the new verdict.
  sets.erase(std::remove_if(sets.begin(), sets.end(),
                            [&](const RecordedSet& set) { return set.options == options; }),
             sets.end());
  sets.insert(sets.begin(), RecordedSet{verdict, options});
  // With eight other sets already held, the new one makes nine and the last, the oldest, falls
  // off.
  if (sets.size() > kCheckedOptionSets) sets.resize(kCheckedOptionSets);
  // Logged when it fails; options that are not recorded are checked again at the next launch.
  (void)WriteRecord(*qnapps, name, sets);
}

// For the candidates -Xmx900g, -Xmx512m and an empty set, a refusal of the first leads to the
// second; if that one starts, it is returned and the empty set is never tried.
WorkingOptions ChooseWorkingOptions(const std::string& master, const std::string& jre_folder,
                                    const std::string& java,
                                    const std::vector<std::vector<std::string>>& candidates,
                                    int timeout_ms) {
  WorkingOptions chosen;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::vector<std::string>& options = candidates[i];
    std::optional<OptionsVerdict> verdict = RecordedVerdict(master, jre_folder, options);
    if (verdict) {
      LogMessage("[Extractor] Checked before: the JVM %s (%s)\n", VerdictText(*verdict),
                 Joined(options).c_str());
    } else {
      verdict = CheckOptionsWithJava(java, options, timeout_ms);
      if (verdict) {
        RecordVerdict(master, jre_folder, options, *verdict);
      } else {
        // Not known, and not recorded: a java that cannot be started cannot end this process
        // either, and the launch reports the rest.
        verdict = OptionsVerdict::kStarted;
      }
    }
    // Stored before the set is judged, so that after the loop chosen holds the last candidate and
    // its verdict.
    chosen.options = options;
    chosen.verdict = *verdict;
    const bool usable =
        *verdict == OptionsVerdict::kStarted || *verdict == OptionsVerdict::kStartedSharing;
    if (usable) return chosen;
    // The message names the next candidate, so it is logged only when there is one; the last set
    // is reported after the loop.
    if (i + 1 < candidates.size()) {
      LogMessage("[Extractor] Dropping the JVM options %s (%s); launching with %s\n",
                 *verdict == OptionsVerdict::kRefused ? "the JRE refuses"
                                                      : "that could not be checked in time",
                 Joined(options).c_str(), Joined(candidates[i + 1]).c_str());
    }
  }
  // Reached only when no candidate was usable. The wording follows the verdict of the last one
  // tried.
  LogMessage("[Extractor] %s; launching with %s\n",
             chosen.verdict == OptionsVerdict::kRefused
                 ? "The JRE refuses every set of JVM options"
                 : "No set of JVM options could be checked in time",
             Joined(chosen.options).c_str());
  return chosen;
}
