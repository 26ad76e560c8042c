# A QtTest suite that cannot run here (no root for a private mount namespace, say) skips in its
# initTestCase, and QtTest then skips every test function and still exits with 0, so CTest would count it
# as passed. This marks such a suite skipped ("Not Run (Skipped)") instead. Only the whole suite counts: one
# skipped test function or data row leaves the suite passed, since its other tests ran.
#
# What QtTest prints for a suite whose initTestCase skipped:
#   SKIP   : TestConnection::initTestCase() no root: ...
#      Loc: [...]
#   PASS   : TestConnection::cleanupTestCase()
#   Totals: 1 passed, 0 failed, 1 skipped, 0 blacklisted, 1ms
#   ********* Finished testing of TestConnection *********
# The expression asks for that skip, then totals with no failure, then the closing line as the output's
# last: a suite that failed anyway (in its cleanupTestCase), crashed before its totals or reported a
# problem after them (a sanitizer at exit) is judged by its exit code as before.
function(rf4ce_mark_whole_suite_skips test_name)
    set(skipped_suite
        "\nSKIP   : [^\n]*::initTestCase\\(.*\nTotals: [0-9]+ passed, 0 failed,[^\n]*\n\\*+ Finished testing of [^\n]*\n?$")
    set_tests_properties(${test_name} PROPERTIES SKIP_REGULAR_EXPRESSION "${skipped_suite}")
endfunction()
