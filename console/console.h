// Console services: the key test, discarding keys, sleeping, and a failure
// shown to a user who has no terminal.
#pragma once

// Opens the controlling terminal for the key test and prepares the process
// for sharing it with a shell's other jobs: from here on the process is never
// stopped for touching the terminal from the background (SIGTTOU, SIGTTIN),
// Ctrl-Z gives the terminal's settings back before the process stops, and
// every signal whose default action ends the process gives them back first.
//
// From the foreground it also puts the terminal in non-canonical mode
// without echo (signals stay on; reads would wait for one byte, so a shell
// that inherits the mode still reads nothing wrong). The mode is changed only
// while the process is in the foreground: given back on Ctrl-Z (SIGTSTP),
// applied again when the process is continued in the foreground (or found
// there again by the key test), and the terminal's settings are restored
// however the process ends, except by SIGKILL.
//
// Call it first thing in main, before anything is written to the terminal;
// the other console functions call it themselves otherwise. Idempotent.
void console_open();

// True while a keystroke waits in the controlling terminal's input and the
// process belongs to the terminal's foreground job. Nothing is read: the
// keystroke stays until console_discard_keys or whoever reads the terminal
// takes it. Without a controlling terminal, and while the process runs in the
// background (the terminal's input then belongs to the foreground job,
// usually the shell), this is always false.
bool console_key_waiting();

// Throws away every keystroke waiting in the controlling terminal's input,
// while the process belongs to the terminal's foreground job; otherwise
// (background, no terminal) does nothing.
void console_discard_keys();

// True when the process has a controlling terminal (it was started from
// one, in the foreground or the background).
bool console_present();

// For a process without a controlling terminal (started from a desktop's
// application menu, where standard output reaches nobody): shows `summary`
// and `body` as a desktop notification through the session's notification
// service, waiting a few seconds at most for it to take it. Does nothing with
// a controlling terminal, or without a session bus to reach the service on.
void console_notify(const char* summary, const char* body);

// Puts the terminal's settings back as they were found if this process
// changed them and is still in the foreground. Async-signal-safe: for exit
// paths that end the process without its exit handlers.
void console_restore();

// Blocks the calling thread for `ms` milliseconds.
void sleep_ms(int ms);
