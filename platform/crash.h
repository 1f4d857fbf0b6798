// The crash handler: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT the
// faulting thread writes a text dump (signal, fault address, instruction
// address, thread, backtrace, memory map), runs the program's quit tasks
// and raises the signal again, so the process ends the signal's default
// way (its exit status says which signal).
//
// Rules the handler keeps:
// - It runs on an alternate signal stack (a stack overflow still gets its
//   dump) and only once: the handlers are installed with SA_RESETHAND, so
//   a second fault (in the handler itself, in a quit task, or on another
//   thread meanwhile) takes the default action at once: no second dump, no
//   hang.
// - Writing the dump uses only async-signal-safe calls (open, write, read,
//   close, getpid, syscall gettid) and backtrace / backtrace_symbols_fd,
//   which crash_install loads beforehand so they allocate nothing later.
//   Everything the dump needs (its file name) is prepared at installation.
// - The quit tasks run after the dump is closed: they are the program's own
//   code and may not be safe there, but the dump is already on the disk.
#pragma once

namespace kiv::platform {

struct CrashOptions {
    // The dump's full file name ("<desktop>/Kiv.dmp"); empty: no dump.
    const char* dump_path = nullptr;
    // Whether to write the dump (the answer to "would you like to save a
    // diagnostic file?", a setting: no question can be drawn from a signal
    // handler).
    bool write_dump = true;
    // Run after the dump is written (may be null).
    void (*quit_tasks)() = nullptr;
    // Extra text for the dump's first line (the program's version).
    const char* version = nullptr;
};

// Installs the handlers (again after a crash_uninstall). The options are
// copied.
void crash_install(const CrashOptions& options);
// Restores the default actions (tests).
void crash_uninstall();
// The desktop folder: $XDG_DESKTOP_DIR, else ~/Desktop when it is a folder,
// else the home folder (else /tmp).
const char* desktop_folder();

} // namespace kiv::platform
