// Test main for end-to-end tests: every test process gets its own
// namespaces (see harness.h). Listing the tests, as the build does to
// register them, needs no namespaces and must work without root.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "harness.h"

namespace {

bool only_lists(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--gtest_list_tests", 18) == 0 || strcmp(argv[i], "--help") == 0 ||
            strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--gtest_help") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (only_lists(argc, argv)) {
        testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    std::string why;
    if (!vaktest::harness_enter(&why)) {
        fprintf(stderr, "vaktest: cannot set up the private test namespaces: %s\n", why.c_str());
        return 1;
    }
    // A peer that goes away must fail the test, not kill it; children get
    // the default back.
    signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    vaktest::harness_leave();
    return rc;
}
