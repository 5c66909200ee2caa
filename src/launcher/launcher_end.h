// How a launcher run ends: EndLauncher, the one function through which the launcher's process
// ends (its entry on a failure before the launch, the launch thread after it).
//
// Why _exit: the process ends on one thread while another still runs. Before the launch the
// launch thread may not exist yet, but after it the main thread is serving the application loop
// (menu, events), and the JVM may leave threads of its own. exit() would run the static
// destructors and atexit handlers under them (the request the launch thread reads is a
// function-static object, the application's state lives until the end), so no destructor may
// run: EndLauncher flushes and leaves at once.
//
// What is flushed: every stdio stream, by fflush(nullptr), before _exit. Log entries are on
// standard output already (LogMessage flushes after every entry; the launcher opens no log
// file); this catches printf text such as "[ERROR] No class specified. Exiting...". The Java
// program's own streams are buffered inside the JVM, which neither exit() nor _exit() flushes.
#pragma once

// Ends the launcher's process with status. Any thread; never returns.
[[noreturn]] void EndLauncher(int status);
