/* Options of the address and undefined-behaviour checkers, built into every program of a
 * CARDVERIFY_SANITIZE build. Built in rather than set in the tests' environment, so that they
 * also reach the processes the tests start (the program, its tools, programs started with an
 * environment of their own). ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS still override them. */

/* A finding ends the process with an error, so a test that meets one fails. */
const char* __asan_default_options(void);
const char* __ubsan_default_options(void);
const char* __lsan_default_options(void);

const char* __asan_default_options(void)
{
    return "halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1"
           ":check_initialization_order=1:strict_init_order=1:print_suppressions=0";
}

const char* __ubsan_default_options(void)
{
    return "halt_on_error=1:print_stacktrace=1:report_error_type=1:print_suppressions=0"
           ":suppressions=" CARDVERIFY_SANITIZE_DIR "/ubsan.supp";
}

const char* __lsan_default_options(void)
{
    return "print_suppressions=0:suppressions=" CARDVERIFY_SANITIZE_DIR "/lsan.supp";
}
