/*
 * Passes the command line unchanged to the library, whose result becomes the exit code.
 */
#include "zelk_studio_lib/app.hpp"
#include "zelk_studio_lib/sanitizer_options.hpp"

int main(int argc, char** argv) { return zelk_studio_lib::run(argc, argv); }
