/*
 * Tracks the label of the innermost running case for each thread and prints it when the process
 * faults. Constructing a named_case publishes its label and destroying it restores the enclosing
 * one, so cases must end in reverse order on the thread that opened them. The fault hook is
 * installed during static initialization and passes each fault on to whatever handled it before.
 */
#include "tests/support/named_case.h"

#include <signal.h>
#include <string.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace korvan_test {

namespace {

// The innermost case of this thread, read by the fault handler.
thread_local const char *current_case = nullptr;

// Writes straight to descriptor 2, because a fault may strike while stdio holds a lock or the heap
// is inconsistent.
void write_stderr(const char *text) {
#if defined(_WIN32)
    _write(2, text, unsigned(strlen(text)));
#else
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
#endif
}

// Runs on the faulting thread and sees that thread's pointer only. A worker thread started inside
// a case has no label unless it opens its own, and then nothing is printed.
void report_current_case() {
    const char *label = current_case;
    if (label == nullptr) return;
    write_stderr("\n*** fault while running: ");
    write_stderr(label);
    write_stderr("\n");
}

#if defined(_WIN32)

LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

LONG WINAPI report_then_pass_on(EXCEPTION_POINTERS *info) {
    report_current_case();
    return previous_filter ? previous_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void install_fault_report() { previous_filter = SetUnhandledExceptionFilter(&report_then_pass_on); }

#else

const int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction previous_actions[sizeof fault_signals / sizeof fault_signals[0]];

// Reports, then hands the signal to the handler that was there before (the
// sanitizers' report, or the default action that ends the process).
void report_then_pass_on(int sig, siginfo_t *info, void *context) {
    report_current_case();
    for (size_t i = 0; i < sizeof fault_signals / sizeof fault_signals[0]; ++i) {
        if (fault_signals[i] != sig) continue;
        const struct sigaction &old = previous_actions[i];
        // The flag tells which of the two handler fields is valid, as they may share storage.
        if (old.sa_flags & SA_SIGINFO) {
            if (old.sa_sigaction != nullptr) return old.sa_sigaction(sig, info, context);
        } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
            return old.sa_handler(sig);
        }
        // With no earlier handler to call, the old action is put back and the signal raised again;
        // it is blocked during this handler, so it takes effect on return.
        sigaction(sig, &old, nullptr);
        raise(sig);
        return;
    }
}

void install_fault_report() {
    for (size_t i = 0; i < sizeof fault_signals / sizeof fault_signals[0]; ++i) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = &report_then_pass_on;
        // SA_ONSTACK uses the thread's alternate signal stack if one is set, which a report of
        // stack overflow needs.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(fault_signals[i], &action, &previous_actions[i]);
    }
}

#endif

const bool fault_report_installed = (install_fault_report(), true);

// Outside a running test there is no test info, and the label is the bare text.
std::string label_for(const ::testing::Message &text) {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string label = test ? std::string(test->test_suite_name()) + "." + test->name() + ": " : std::string();
    return label + text.GetString();
}

}  // namespace

// The outermost case is labelled "Suite.Test: a" and one nested in it "Suite.Test: a, b". Both
// label_ and outer_ read current_case before the body replaces it, and label_ must stay unchanged
// afterwards because the pointer refers to its characters.
named_case::named_case(const char *file, int line, const ::testing::Message &text)
    : trace_(file, line, text),
      label_(current_case ? std::string(current_case) + ", " + text.GetString() : label_for(text)),
      outer_(current_case) {
    (void)fault_report_installed;
    current_case = label_.c_str();
}

named_case::~named_case() { current_case = outer_; }

}  // namespace korvan_test
