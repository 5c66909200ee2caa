// The standing of the calling process among the others: how the wrapper's update check, started
// in the background by the application it updates, keeps out of that application's way.
#pragma once

namespace platform {

// Makes the calling process a background one: a session of its own, so that the application or
// the terminal that started it may end without ending it and their signals no longer reach it;
// the lowest CPU priority; and disk access only while the disk is otherwise idle. Returns 0, or
// the error number of the first step that failed (the later steps are tried all the same).
[[nodiscard]] int BecomeBackgroundProcess();

}  // namespace platform
