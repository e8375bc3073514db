// Death tests on Windows run the test program again as a child that is
// expected to fault. In that child an unhandled fault ends the process at
// once, with the fault's code as exit status, instead of going to the
// system's crash reporting (an error dialog on Windows, the debugger with
// its register dump under Wine). Faults in the main run are reported as
// usual.
#if defined(_WIN32)
#include <string.h>
#include <windows.h>

namespace {

LONG WINAPI end_process_quietly(EXCEPTION_POINTERS *info) {
    TerminateProcess(GetCurrentProcess(), UINT(info->ExceptionRecord->ExceptionCode));
    return EXCEPTION_EXECUTE_HANDLER;
}

const bool quiet_faults_in_death_test_child = [] {
    if (strstr(GetCommandLineA(), "gtest_internal_run_death_test") == nullptr) return false;
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&end_process_quietly);
    return true;
}();

}  // namespace
#endif
