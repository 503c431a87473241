// Console services: the non-consuming key test and sleeping.
#pragma once

// True while a keystroke waits in the controlling terminal's input. Nothing
// is read: the keystroke stays for whoever reads the terminal. Without a
// controlling terminal this is always false. On first use the terminal is
// put in non-canonical mode without echo (signals stay on); its settings are
// restored however the process ends.
bool console_key_waiting();

// Blocks the calling thread for `ms` milliseconds.
void sleep_ms(int ms);
