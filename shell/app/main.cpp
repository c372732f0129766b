#include "zelk_studio_lib/app.hpp"

int main(int argc, char** argv) { return zelk_studio_lib::run(argc, argv); }
