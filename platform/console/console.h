// Console services: the non-consuming key test and sleeping.
#pragma once

// Opens the controlling terminal for the key test and prepares the process
// for sharing it with a shell's other jobs: from here on the process is never
// stopped for touching the terminal from the background (SIGTTOU, SIGTTIN),
// Ctrl-Z gives the terminal's settings back before the process stops, and
// every signal whose default action ends the process gives them back first.
// Call it first thing in main, before anything is written to the terminal;
// the key test calls it itself otherwise. Idempotent.
void console_open();

// True while a keystroke waits in the controlling terminal's input and the
// process belongs to the terminal's foreground job. Nothing is read: the
// keystroke stays for whoever reads the terminal. Without a controlling
// terminal, and while the process runs in the background (the terminal's
// input then belongs to the foreground job, usually the shell), this is
// always false.
//
// On first use from the foreground the terminal is put in non-canonical mode
// without echo (signals stay on; reads would wait for one byte, so a shell
// that inherits the mode still reads nothing wrong). The mode is changed only
// while the process is in the foreground: given back on Ctrl-Z (SIGTSTP),
// applied again when the process is continued in the foreground, and the
// terminal's settings are restored however the process ends, except by
// SIGKILL.
bool console_key_waiting();

// Puts the terminal's settings back as they were found if this process
// changed them and is still in the foreground. Async-signal-safe: for exit
// paths that end the process without its exit handlers.
void console_restore();

// Blocks the calling thread for `ms` milliseconds.
void sleep_ms(int ms);
