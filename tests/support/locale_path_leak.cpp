// glibc's newlocale builds a search path from LOCPATH, which the number
// tests set to find the locale made in the build tree, and never frees it.
// LeakSanitizer reads this hook, so that a leak that is not the library's
// does not fail the sanitized run.
extern "C" __attribute__((used)) const char *__lsan_default_suppressions() {
    return "leak:__argz_create_sep\nleak:__argz_add_sep\n";
}
