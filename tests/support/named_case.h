// The case a test is running, named for gtest failures and for crashes.
//
// A named_case is a SCOPED_TRACE that also records its text for the
// thread; if the process then dies of a fault (an out-of-bounds access on
// a guarded plane, a misaligned vector access), the fault handler writes
// the test and case it was running to stderr before the usual report, so
// that a crash in the middle of a table of cases names the case.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace korvan_test {

class named_case {
public:
    named_case(const char *file, int line, const ::testing::Message &text);
    ~named_case();
    named_case(const named_case &) = delete;
    named_case &operator=(const named_case &) = delete;

private:
    ::testing::ScopedTrace trace_;
    std::string label_;
    const char *outer_;
};

}  // namespace korvan_test

#define KORVAN_CASE_NAME2(line) korvan_named_case_##line
#define KORVAN_CASE_NAME(line) KORVAN_CASE_NAME2(line)
// KORVAN_CASE(message): names the rest of the enclosing scope, as
// SCOPED_TRACE(message) does, message built with <<.
#define KORVAN_CASE(message)                                                    \
    ::korvan_test::named_case KORVAN_CASE_NAME(__LINE__)(__FILE__, __LINE__, \
                                                           ::testing::Message() << message)
