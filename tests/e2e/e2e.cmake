# Browser test (tests/unit/browser_sign_test.cpp). Include from tests/CMakeLists.txt after the
# unit tests are declared: include(e2e/e2e.cmake)
#
# Its cases bind the product's port 3857, so they take the shared lock on it. The case names
# are known only once the test executable has been listed, hence a CTest include file that runs
# after the discovered one.
if(TARGET browser_sign_test)
  set(_browser_sign_properties "${CMAKE_CURRENT_BINARY_DIR}/browser_sign_test_properties.cmake")
  file(WRITE "${_browser_sign_properties}"
    "if(browser_sign_test_TESTS)\n"
    "  set_tests_properties(\${browser_sign_test_TESTS} PROPERTIES RESOURCE_LOCK port3857)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_browser_sign_properties}")
endif()
