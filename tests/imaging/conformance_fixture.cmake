# Read by ctest after gtest_discover_tests has listed the unit tests in
# unit_tests_TESTS: the corpus conformance tests need the reference pictures.
foreach(name IN LISTS unit_tests_TESTS)
    if(name MATCHES "ImagingConformance\\.")
        set_tests_properties("${name}" PROPERTIES FIXTURES_REQUIRED imaging_reference)
    elseif(name MATCHES "ImagingPngConformance\\.")
        set_tests_properties("${name}" PROPERTIES FIXTURES_REQUIRED imaging_png_reference)
    endif()
endforeach()
