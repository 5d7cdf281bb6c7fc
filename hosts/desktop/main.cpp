// stashwell: the desktop app's background program. Takes no options.
#include "desktop_app.h"

int main(int argc, char** argv) { return stashwell::linux_desktop::run_desktop_app(argc, argv); }
