# The sanitizer build (CMAKE_BUILD_TYPE=Sanitize, `make test-sanitize`, build-sanitize/): every program
# of this project built with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, stopping at
# the first report. GTK, WebKitGTK and WebKit's own processes are not ours and stay uninstrumented.
#
# Every program carries its default options (tests/sanitizer/sanitizer_defaults.cpp), so each sanitized
# process writes its reports to sanitizer-reports/ in the build folder, the e2e tests' application and
# stand-in engine included, whose standard error the tests keep to themselves. The test
# `sanitizer_reports` runs after all others and fails, printing them, if any report was written.

add_compile_options(
  # -Og optimises as far as the reports stay exact, and with the instrumentation compiles about a
  # third faster than -O1; -g1 keeps the functions and lines the reports name.
  -Og -g1
  -fsanitize=address,undefined -fno-sanitize-recover=all
  # The vptr check needs RTTI, which the WebKitGTK libraries are built without.
  -fno-sanitize=vptr
  # Frame pointers give LeakSanitizer whole allocation stacks at little cost.
  -fno-omit-frame-pointer
  # With the instrumentation GCC 12 warns about initialised variables inside <regex>.
  -Wno-maybe-uninitialized)
add_link_options(-fsanitize=address,undefined)

set(HARLUNE_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)
file(MAKE_DIRECTORY ${HARLUNE_SANITIZER_REPORTS})

add_library(harlune_sanitizer_defaults OBJECT ${PROJECT_SOURCE_DIR}/tests/sanitizer/sanitizer_defaults.cpp)
target_compile_definitions(harlune_sanitizer_defaults PRIVATE
  HARLUNE_SANITIZER_REPORTS="${HARLUNE_SANITIZER_REPORTS}"
  HARLUNE_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/sanitizer/lsan.supp")

# Appends the executables and the tests of `dir` and its subfolders to the lists named
# `executables_var` and `tests_var`.
function(harlune_collect_programs dir executables_var tests_var)
  set(found_executables ${${executables_var}})
  set(found_tests ${${tests_var}})
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found_executables ${target})
    endif()
  endforeach()
  get_property(dir_tests DIRECTORY ${dir} PROPERTY TESTS)
  list(APPEND found_tests ${dir_tests})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    harlune_collect_programs(${subdir} found_executables found_tests)
  endforeach()
  set(${executables_var} ${found_executables} PARENT_SCOPE)
  set(${tests_var} ${found_tests} PARENT_SCOPE)
endfunction()

# Call once every target and test exists: gives every executable the default options and runs
# the report check after every test.
function(harlune_sanitize_programs)
  set(all_executables)
  set(all_tests)
  harlune_collect_programs(${PROJECT_SOURCE_DIR} all_executables all_tests)
  foreach(executable IN LISTS all_executables)
    target_link_libraries(${executable} PRIVATE harlune_sanitizer_defaults)
  endforeach()
  add_test(NAME sanitizer_reports
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/sanitizer/reports.sh ${HARLUNE_SANITIZER_REPORTS})
  set_tests_properties(sanitizer_reports PROPERTIES LABELS "unit;e2e" DEPENDS "${all_tests}")
endfunction()
