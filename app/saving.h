// The w key: the take, the window's picture and the captured grid saved as
// three files, and what the user is told of it.
#pragma once

// Saves the take as WAV, the window's picture as PNG and the captured grid
// as CSV, under one name carrying the date and time, in the save folder;
// prints each file's path (and sends them as a desktop notification without
// a terminal) and shows one line of it in the window. Before any playback
// only the take; before any take or playback, nothing.
void save_files();
