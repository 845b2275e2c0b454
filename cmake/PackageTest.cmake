# The Windows package as a user meets it: unzipped into a fresh folder and its tool run from
# there on the example set, each run through the DLL beside it. Included by WindowsBuild.cmake
# after Package.cmake.
set(package_test ${PROJECT_SOURCE_DIR}/cmake/package-test.sh)
set(package_runs ${CMAKE_BINARY_DIR}/package-test)
set(package_dir ${package_runs}/${MVT_PACKAGE_NAME})

add_test(NAME package.unpack COMMAND ${package_test} unpack ${MVT_PACKAGE_ZIP} ${package_runs})
set_tests_properties(package.unpack PROPERTIES FIXTURES_SETUP package-unpacked)

# Both programs import only from Windows' own DLLs; the DLL exports only its two entry points
add_test(NAME package.dll-symbols COMMAND ${PROJECT_SOURCE_DIR}/cmake/check-module-symbols.sh
  ${package_dir}/MVT93627XY.dll)
add_test(NAME package.exe-imports COMMAND ${PROJECT_SOURCE_DIR}/cmake/check-module-symbols.sh
  ${package_dir}/scatter-probe.exe)
set_tests_properties(package.dll-symbols package.exe-imports PROPERTIES FIXTURES_REQUIRED package-unpacked)

# One run of scatter-probe from the package's folder: the packaged scatter-probe.exe under Wine,
# or with NATIVE this build's own scatter-probe on the same files, for comparison:
#   mvt_package_run(NAME [NATIVE] [IN RUNS FIXTURE] [EXPECT REGEX...] ARGS ARG...)
# passes when it exits 0 and each REGEX matches a line of its output, kept in [native-]NAME.txt.
# IN runs the package unzipped into RUNS by the test that sets up FIXTURE, in place of the usual one.
function(mvt_package_run name)
  cmake_parse_arguments(PARSE_ARGV 1 run "NATIVE" "" "EXPECT;ARGS;IN")
  set(runs ${package_runs})
  set(unpacked package-unpacked)
  if(run_IN)
    list(GET run_IN 0 runs)
    list(GET run_IN 1 unpacked)
  endif()
  set(expect)
  foreach(regex IN LISTS run_EXPECT)
    list(APPEND expect --expect ${regex})
  endforeach()
  if(run_NATIVE)
    set(name native-${name})
    set(program $<TARGET_FILE:scatter-probe>)
  else()
    set(program ${MVT_WINE} ${runs}/${MVT_PACKAGE_NAME}/scatter-probe.exe)
  endif()
  add_test(NAME package.${name}
    COMMAND ${package_test} run ${runs}/${name}.txt ${expect} -- ${program} ${run_ARGS}
    WORKING_DIRECTORY ${runs}/${MVT_PACKAGE_NAME})
  set_tests_properties(package.${name} PROPERTIES FIXTURES_REQUIRED ${unpacked} FIXTURES_SETUP package.${name})
  if(NOT run_NATIVE)
    set_tests_properties(package.${name} PROPERTIES FIXTURES_REQUIRED "${unpacked};wine" RESOURCE_LOCK wine
      TIMEOUT 400)
  endif()
endfunction()

# The packaged tool's commands, one line each
mvt_package_run(version EXPECT "^scatter-probe ${PROJECT_VERSION}$" ARGS --version)
mvt_package_run(check EXPECT "the table set is sound" ARGS check example-tables)
mvt_package_run(trace EXPECT "through .*${MVT_PACKAGE_NAME}.MVT93627XY[.]dll$" "scattered 20000, refused 0"
  ARGS trace --tables example-tables --angle 7.5 --rays 20000 --threads 4)
mvt_package_run(demo EXPECT "heatmap-20[.]0deg[.]png" ARGS demo --out demo --threads 4)
mvt_package_run(report EXPECT "report: " ARGS report example-tables --out report.html --rays 20000 --threads 4)

# The packaged tool given its set by other spellings of a path, as a user types them: rooted
# with "/" (the build's own path, on Wine's drive Z:) and on the drive Z: with "\\"
string(REPLACE "/" "\\" package_dir_z "Z:${package_dir}")
foreach(spelling IN ITEMS "rooted;${package_dir}/example-tables" "drive;${package_dir_z}\\example-tables")
  list(GET spelling 0 how)
  list(GET spelling 1 path)
  mvt_package_run(check-${how} EXPECT "the table set is sound" ARGS check ${path})
  mvt_package_run(report-${how} EXPECT "report: " ARGS report ${path} --out report-${how}.html --rays 2000 --threads 4)
endforeach()

# The packaged tool checks the example set as the native one does, to the last digit, and
# both tell the same version
mvt_package_run(check NATIVE EXPECT "the table set is sound" ARGS check example-tables)
# The findings must agree line for line; the paths the plug-in would open differ by platform
add_test(NAME package.check-as-native
  COMMAND bash -c "diff <(grep -v '^ *\\(Z:\\|/\\)\\|base directory' \"$0\" | tr -d '\\r') <(grep -v '^ *\\(Z:\\|/\\)\\|base directory' \"$1\")"
          ${package_runs}/check.txt ${package_runs}/native-check.txt)
set_tests_properties(package.check-as-native PROPERTIES FIXTURES_REQUIRED "package.check;package.native-check")
# The packaged report is the native page: the same sections and figures, and the same script inside
mvt_package_run(report NATIVE EXPECT "report: "
  ARGS report example-tables --out native-report.html --rays 20000 --threads 4)
add_test(NAME package.report-as-native
  COMMAND bash -c "outline() { grep -o '<h[23][^>]*>[^<]*\\|<svg\\|<img\\|<script' \"$1\"; sed -n '/<script/,/<\\/script>/p' \"$1\"; }; diff <(outline \"$0/report.html\" | tr -d '\\r') <(outline \"$0/native-report.html\")"
          ${package_dir})
set_tests_properties(package.report-as-native PROPERTIES FIXTURES_REQUIRED "package.report;package.native-report")
mvt_package_run(version NATIVE EXPECT "^scatter-probe ${PROJECT_VERSION}$" ARGS --version)

# The DLL's version resource carries the project's version, as the tool and the zip's name do
add_test(NAME package.dll-version
  COMMAND ${package_test} run ${package_runs}/dll-version.rc
          --expect "VALUE \"FileVersion\", \"${PROJECT_VERSION}\"" --expect "VALUE \"ProductVersion\", \"${PROJECT_VERSION}\""
          -- x86_64-w64-mingw32-windres -i ${package_dir}/MVT93627XY.dll -J coff -O rc)
set_tests_properties(package.dll-version PROPERTIES FIXTURES_REQUIRED package-unpacked)

# The package unzipped into a folder named in letters outside Windows-1252, the code page of
# Wine's prefix here, as a user's profile folder under their own name may be: the tool finds
# the DLL beside itself there, takes paths into that folder from its command line, hands the
# plug-in its base directory there and writes its outputs there
set(named_runs "${CMAKE_BINARY_DIR}/package-test-named/таблицы 表")
set(named_dir "${named_runs}/${MVT_PACKAGE_NAME}")
string(REPLACE "/" "\\" named_dir_z "Z:${named_dir}")
add_test(NAME package.unpack-named COMMAND ${package_test} unpack ${MVT_PACKAGE_ZIP} ${named_runs})
set_tests_properties(package.unpack-named PROPERTIES FIXTURES_SETUP package-unpacked-named)
set(in_named IN ${named_runs} package-unpacked-named)
mvt_package_run(named-check ${in_named} EXPECT "the table set is sound" "таблицы 表.*MVT93627501[.]bin$"
  ARGS check "${named_dir_z}\\example-tables")
mvt_package_run(named-trace ${in_named} EXPECT "through .*таблицы 表.*MVT93627XY[.]dll$" "scattered 20000, refused 0"
  ARGS trace --tables "${named_dir}/example-tables" --angle 7.5 --rays 20000 --threads 4)
mvt_package_run(named-report ${in_named} EXPECT "report: .*таблицы 表.*отчёт[.]html$"
  ARGS report example-tables --out "${named_dir_z}\\отчёт.html" --rays 20000 --threads 4)
# A new set there, from the example set's own densities read from there
set(named_grids)
foreach(id 101 201 301 401 501)
  list(APPEND named_grids "${named_dir}/example-tables/source-density/density-${id}.csv")
endforeach()
mvt_package_run(named-tables ${in_named} EXPECT "^wrote .*таблицы 表.*новый набор.KTZ "
  ARGS tables --out "${named_dir}/новый набор" --csv ${named_grids})
mvt_package_run(named-check-new ${in_named} EXPECT "the table set is sound" ARGS check "новый набор")
set_property(TEST package.named-check-new APPEND PROPERTY FIXTURES_REQUIRED package.named-tables)
