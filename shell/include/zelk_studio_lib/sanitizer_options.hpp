#pragma once

// Sanitizer settings for programs that host Qt WebEngine, included once by a
// program's main file. Chromium inside Qt WebEngine frees some objects with a
// sized delete of a base type and keeps process-wide allocations until exit;
// both are inside the library and not ours to fix, so only these two reports
// are turned off and leak checking stays on for everything else.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_STUDIO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_STUDIO_ASAN 1
#endif

#ifdef ZELK_STUDIO_ASAN
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore\n"
         "leak:libQt6Core\n"
         "leak:libQt6Gui\n"
         "leak:libQt6Widgets\n"
         "leak:libQt6WebChannel\n"
         "leak:libfontconfig\n"
         "leak:libglib-2.0\n"
         "leak:libdbus-1\n"
         "leak:libnss3\n"
         "leak:libEGL\n"
         "leak:libGLX\n";
}
#endif
