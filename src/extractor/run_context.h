// The state of one wrapper run, shared by the driver's steps (run_extractor.cpp) and by the steps
// it hands work to: the JRE setup and the system JRE search read it, the launch reads what it
// hands to the Java side from it. Each field is written by the step named beside it and only
// read after that; the modules that are passed a const RunContext never change it.
//
// One per process, on the runner thread, which owns it for the life of the process: the run
// ends inside the driver's scope (EndRun), so a RunContext of the driver is never destroyed.
// Tests make their own and fill in what the step under test reads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extractor/background_step.h"
#include "extractor/install_lock.h"
#include "extractor/launch_props.h"
#include "extractor/run_decision.h"
#include "extractor/tail.h"
#include "extractor/update_check.h"
#include "stream/ring_buffer.h"

struct RunContext {
  // The run's arguments: the path the process was started with, the arguments after it, and
  // whether the last one is kPrepareOnlyArgument.
  std::string exe_path;
  std::vector<std::string> user_args;
  bool prepare_only = false;
  // A preparation that is the GU's background update check: what detaching it from the copy
  // that started it came to (0, or the error number of the first step that failed).
  std::optional<int> background_check;

  // Start-up: the absolute wrapper path and its folder (Contents/MacOS of the bundle).
  std::string wrapper_path;
  std::string exe_dir;

  // Params and tail. props is the launch property list, which the launch copies and extends.
  // The tail's stream stands at its archive records until the hand-over closes it (which also
  // ends its FileReader stage); the steps that install read the records from it in order.
  LaunchProps props = LaunchPropsCreate(kLaunchPropsCapacity);
  DynamicSettings settings;
  TailInfo tail_info;
  RingBuffer* tail = nullptr;
  bool silent = false;
  bool update_url_is_dynamic = false;  // the tail's Update URL is "D"
  SiteRules rules;                     // the tail properties' rules for the update site

  // Locations. update_url is the effective update URL, ended with "/" when not empty; the
  // chosen one of tail_info.updateUrl and settings.dynamicUpdateUrl has been ended the same way.
  std::string update_url;
  std::string master;
  // The master folder, opened (every step inside it goes through this descriptor); absent when
  // it does not exist and could not be made (a "perm_all" install run without the rights).
  std::optional<Folder> master_folder;
  bool all_users = false;  // a "perm_all" install: the shared state folders are sticky
  std::string jre_name;    // the params file's, or the override file's
  InstallLock install_lock;

  // The run decision's inputs.
  Embedded embedded;
  Installed installed;

  // Installation: the GU version folder installed by this run, and the bundle of the JRE in use
  // (the installed one or the one just set up).
  std::string gu_folder;
  std::string jre_bundle;

  // Hand-over: the JRE and application version folders (entries of master) the launch uses,
  // chosen under the install lock and leased for the life of the process
  // (extractor/version_leases.h). Absent: the launch picks the newest itself.
  std::optional<std::string> launch_jre;
  std::optional<std::string> launch_app;

  // The GU's folder going into place (manifest, flush, move) beside the JRE's extraction, or
  // null: InstallGu starts it where nothing reads the GU's folder before the JRE's setup.
  // WaitForGu ends it; until then the step reads this context, and nothing writes it.
  std::shared_ptr<BackgroundStep> gu_finishing;
};

// Waits until the GU's folder is in place, when it was still going there. False when that
// failed (its alert given, its temporary folder removed): the run must end. Runner thread.
[[nodiscard]] inline bool WaitForGu(const RunContext& run) {
  return !run.gu_finishing || run.gu_finishing->Wait();
}
