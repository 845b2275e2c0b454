# The Windows DLL, cross-built with MinGW-w64 as a build of its own, and its
# tests, run under Wine by this build's CTest.
include(ExternalProject)

find_program(MVT_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(MVT_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT MVT_MINGW_CXX OR NOT MVT_WINE64)
  message(FATAL_ERROR "The Windows build needs the packages g++-mingw-w64-x86-64-posix and wine64 "
                      "(cmake/install-deps.sh installs them), or configure with -DMVT_WINDOWS=OFF.")
endif()

set(MVT_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
ExternalProject_Add(windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${MVT_WINDOWS_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DMVT_BUILD_BENCH=ON
    -DMVT_GTEST_SOURCE_DIR=${MVT_GTEST_SOURCE_DIR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

set(MVT_WINE ${PROJECT_SOURCE_DIR}/cmake/run-under-wine.sh ${MVT_WINDOWS_DIR}/wineprefix)
set(MVT_WIN_BIN ${MVT_WINDOWS_DIR}/bin)
set(MVT_WIN_WORK ${MVT_WINDOWS_DIR}/test-work)
file(MAKE_DIRECTORY ${MVT_WIN_WORK})

# Wine makes its prefix on first start; later runs share it one at a time
add_test(NAME windows.prefix COMMAND ${MVT_WINE} wineboot --init)
set_tests_properties(windows.prefix PROPERTIES FIXTURES_SETUP wine RESOURCE_LOCK wine TIMEOUT 300)

# The same source gives the same DLL wherever it is built: two builds in two folders, compared
add_test(NAME windows.same-dll-anywhere COMMAND ${PROJECT_SOURCE_DIR}/cmake/reproducible-dll.sh ${PROJECT_SOURCE_DIR}
  ${CMAKE_BINARY_DIR}/test-work/same-dll-anywhere)
set_tests_properties(windows.same-dll-anywhere PROPERTIES TIMEOUT 300)

add_test(NAME windows.exports COMMAND ${PROJECT_SOURCE_DIR}/cmake/check-module-symbols.sh ${MVT_WIN_BIN}/MVT93627XY.dll)
add_test(NAME windows.unit-tests COMMAND ${MVT_WINE} ${MVT_WIN_BIN}/mvt_unit_tests.exe WORKING_DIRECTORY ${MVT_WIN_WORK})
add_test(NAME windows.module-tests COMMAND ${MVT_WINE} ${MVT_WIN_BIN}/mvt_module_tests.exe WORKING_DIRECTORY ${MVT_WIN_WORK})

# The fixed table of calls on the DLL, given its base directory as a Windows path
string(REPLACE "/" "\\" cases_tables "Z:${MVT_CASES_DIR}/tables")
add_test(NAME windows.cases COMMAND ${MVT_WINE} ${MVT_WIN_BIN}/scatter-cases.exe run ${cases_tables} ${MVT_CASES_DIR}/windows.txt
  WORKING_DIRECTORY ${MVT_WIN_WORK})
set_tests_properties(windows.cases PROPERTIES FIXTURES_REQUIRED "case-tables;wine" FIXTURES_SETUP windows-results
  RESOURCE_LOCK wine TIMEOUT 600)
add_test(NAME windows.same-as-native
  COMMAND scatter-cases compare ${MVT_CASES_DIR}/native.txt ${MVT_CASES_DIR}/windows.txt 1e-12)
set_tests_properties(windows.same-as-native PROPERTIES FIXTURES_REQUIRED "native-results;windows-results")

set_tests_properties(windows.unit-tests windows.module-tests PROPERTIES
  FIXTURES_REQUIRED wine RESOURCE_LOCK wine TIMEOUT 600)

# scatter-probe's own tests, and the probe tracing through the DLL as the host would
add_test(NAME windows.probe-tests COMMAND ${MVT_WINE} ${MVT_WIN_BIN}/probe_tests.exe WORKING_DIRECTORY ${MVT_WIN_WORK})
add_test(NAME windows.probe-trace
  COMMAND ${MVT_WINE} ${MVT_WIN_BIN}/scatter-probe.exe trace --tables ${cases_tables} --angle 7.5 --rays 20000 --threads 4
  WORKING_DIRECTORY ${MVT_WIN_WORK})
set_tests_properties(windows.probe-trace PROPERTIES FIXTURES_REQUIRED "case-tables;wine"
  PASS_REGULAR_EXPRESSION "scattered 20000, refused 0" RESOURCE_LOCK wine TIMEOUT 600)
set_tests_properties(windows.probe-tests PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine TIMEOUT 600)

# The figures drawn, and the report page written, by the Windows build of the tool
add_test(NAME windows.figure-tests COMMAND ${MVT_WINE} ${MVT_WIN_BIN}/figure_tests.exe WORKING_DIRECTORY ${MVT_WIN_WORK})
set_tests_properties(windows.figure-tests PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine TIMEOUT 600)
string(REPLACE "/" "\\" win_report "Z:${MVT_WIN_WORK}/report.html")
add_test(NAME windows.report
  COMMAND ${MVT_WINE} ${MVT_WIN_BIN}/scatter-probe.exe report ${cases_tables} --rays 20000 --threads 4 --out ${win_report}
  WORKING_DIRECTORY ${MVT_WIN_WORK})
set_tests_properties(windows.report PROPERTIES FIXTURES_REQUIRED "case-tables;wine"
  PASS_REGULAR_EXPRESSION "report: " RESOURCE_LOCK wine TIMEOUT 600)

# The Windows package, made by every build, and its tests under Wine
include(${PROJECT_SOURCE_DIR}/cmake/Package.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/PackageTest.cmake)
add_test(NAME windows.probe-trace-tests COMMAND ${MVT_WINE} ${MVT_WIN_BIN}/probe_trace_tests.exe
  WORKING_DIRECTORY ${MVT_WIN_WORK})
set_tests_properties(windows.probe-trace-tests PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine TIMEOUT 600)
