#pragma once

// The two type families ("Geist", "Geist Mono") ship as embedded resources; Qt knows them once they
// are registered, before the first widget lays out text.

namespace kestrune::app {

// Registers the embedded Geist and Geist Mono faces with the font database; later calls do nothing.
// Returns whether every face loaded.
bool registerKestruneFonts();

}  // namespace kestrune::app
