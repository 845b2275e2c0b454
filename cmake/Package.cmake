# The Windows package, MVT93627XY-<version>-win64.zip: the DLL, scatter-probe.exe beside it
# (its default plug-in), an example table set written by this build's native scatter-probe,
# the package's README, the licence and the third-party notices (as .txt, for Windows to open),
# and the reference (docs/*.md, readable as plain text). Included by WindowsBuild.cmake, which
# cross-builds the two programs.
#
# The package's folder is assembled in the build tree and zipped as it stands: no install step
# of this build runs, so nothing else of the build enters the zip. The build makes the zip
# itself (target windows-package, part of the default build), the same byte for byte wherever
# the same source is built; `cpack` or the `package` workflow zip the same folder as well.
set(MVT_PACKAGE_NAME MVT93627XY-${PROJECT_VERSION}-win64)
set(MVT_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package-stage)
set(MVT_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/package/${MVT_PACKAGE_NAME}.zip)

# The package is the same, byte for byte, each time the same source is built: its example
# set's record and every file's time in the zip carry SOURCE_DATE_EPOCH, from the environment
# or else the time of the source's last commit (no date at all outside a git checkout)
set(MVT_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT MVT_SOURCE_DATE_EPOCH)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE MVT_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
set(package_env)
if(MVT_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(package_env SOURCE_DATE_EPOCH=${MVT_SOURCE_DATE_EPOCH})
endif()

# The README, with the version, the licence and the third-party notices, in Windows' line endings
configure_file(${PROJECT_SOURCE_DIR}/docs/package-README.txt ${MVT_PACKAGE_STAGE}/README.txt
  @ONLY NEWLINE_STYLE WIN32)
set(package_texts ${MVT_PACKAGE_STAGE}/README.txt)
foreach(text LICENSE THIRD-PARTY-NOTICES)
  configure_file(${PROJECT_SOURCE_DIR}/${text} ${MVT_PACKAGE_STAGE}/${text}.txt @ONLY NEWLINE_STYLE WIN32)
  list(APPEND package_texts ${MVT_PACKAGE_STAGE}/${text}.txt)
endforeach()
# The reference beside it, as text
file(GLOB package_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
set(package_doc_files)
foreach(doc IN LISTS package_docs)
  get_filename_component(name ${doc} NAME)
  configure_file(${doc} ${MVT_PACKAGE_STAGE}/docs/${name} COPYONLY)
  list(APPEND package_doc_files ${MVT_PACKAGE_STAGE}/docs/${name})
endforeach()

# The cross-built DLL and tool, copied only when they changed so that the zip is remade only then
set(package_programs ${MVT_PACKAGE_STAGE}/MVT93627XY.dll ${MVT_PACKAGE_STAGE}/scatter-probe.exe)
add_custom_target(windows-package-programs
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MVT_WIN_BIN}/MVT93627XY.dll ${MVT_WIN_BIN}/scatter-probe.exe
          ${MVT_PACKAGE_STAGE}
  BYPRODUCTS ${package_programs})
add_dependencies(windows-package-programs windows)

# The example set: an elliptical lobe off the specular direction that drifts and widens with
# the angle, so that each bin differs from its neighbours and a trace shows the bins' mix
set(example ${MVT_PACKAGE_STAGE}/example-tables)
set(example_bins)
foreach(id 101 201 301 401 501)
  list(APPEND example_bins ${example}/KTZ/MVT93627${id}.bin)
endforeach()
# Made in the package's folder and named relative to it, so that its record holds no build path
add_custom_command(OUTPUT ${example_bins}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${example}
  COMMAND ${CMAKE_COMMAND} -E env ${package_env} $<TARGET_FILE:scatter-probe> tables --out example-tables
          --centre-alpha 0.002 --centre-beta -0.001
          --drift-alpha 0.003 --drift-beta 0.002 --sigma-alpha 0.0025 --sigma-beta 0.0012 --widen 1.6
  WORKING_DIRECTORY ${MVT_PACKAGE_STAGE}
  DEPENDS scatter-probe
  COMMENT "Example table set for the Windows package")

# CPack, zipping the same folder
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME MVT93627XY)
set(CPACK_PACKAGE_VENDOR "MVT93627XY developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MVT93627XY tabulated scatter model plug-in for 64-bit Windows")
set(CPACK_PACKAGE_FILE_NAME ${MVT_PACKAGE_NAME})
# cpack (and the package workflow) zips the same folder into package/cpack: CPack's zip
# carries the time each file was copied, so the reproducible one is the build's own, in package/
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package/cpack)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES ${MVT_PACKAGE_STAGE} .)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

# The zip, from the assembled folder, the same byte for byte for the same files: entries in
# name order, no owner or access times, every file's time SOURCE_DATE_EPOCH (package-zip.sh)
find_program(MVT_ZIP zip)
if(NOT MVT_ZIP)
  message(FATAL_ERROR "The Windows package needs zip (Debian's zip; cmake/install-deps.sh installs it)")
endif()
add_custom_command(OUTPUT ${MVT_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/package-zip.sh ${MVT_PACKAGE_STAGE} ${MVT_PACKAGE_NAME} ${MVT_PACKAGE_ZIP}
          ${MVT_SOURCE_DATE_EPOCH}
  DEPENDS ${package_programs} ${example_bins} ${package_texts} ${package_doc_files}
          ${PROJECT_SOURCE_DIR}/cmake/package-zip.sh
  COMMENT "Windows package ${MVT_PACKAGE_NAME}.zip")
add_custom_target(windows-package ALL DEPENDS ${MVT_PACKAGE_ZIP})
