// stashwell: the desktop app's background program; `stashwell --toggle` asks the running one
// to show or hide its window.
#include "desktop_app.h"

int main(int argc, char** argv) { return stashwell::linux_desktop::run_desktop_app(argc, argv); }
