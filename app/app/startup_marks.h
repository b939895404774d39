#pragma once

// Start-up marks for the start-up benchmark (bench/startup.sh). Only when the environment asks:
//   KESTRUNE_STARTUP_MARKS=1          each mark's first occurrence goes to stderr as
//                                     "kestrune-startup <name> unix_ns=<wall clock in ns>"
//   KESTRUNE_QUIT_AFTER_FIRST_PAINT=1 the "first_paint" mark also closes the window, so the
//                                     app quits by itself once its first frame is drawn
//
//   markStartup("first_paint");   // from the first paintEvent of the view that counts

namespace kestrune::app {

// Writes the mark `name` once per process when marks are asked for.
void markStartup(const char* name);

// Whether the environment asks for marks.
bool startupMarksEnabled();

}  // namespace kestrune::app
