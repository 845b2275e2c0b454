# The Windows package, MVT93627XY-<version>-win64.zip: the DLL, scatter-probe.exe beside it
# (its default plug-in), an example table set written by this build's native scatter-probe,
# the package's README, the licence and the third-party notices (as .txt, for Windows to open).
# Included by WindowsBuild.cmake, which cross-builds the two programs.
#
# The package's folder is assembled in the build tree and CPack zips that folder as it stands:
# no install step of this build runs, so nothing else of the build enters the zip, and the
# build can make the zip itself (target windows-package, part of the default build) as well as
# `cpack` or the `package` workflow.
set(MVT_PACKAGE_NAME MVT93627XY-${PROJECT_VERSION}-win64)
set(MVT_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package-stage)
set(MVT_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/package/${MVT_PACKAGE_NAME}.zip)

# The README, with the version, the licence and the third-party notices, in Windows' line endings
configure_file(${PROJECT_SOURCE_DIR}/docs/package-README.txt ${MVT_PACKAGE_STAGE}/README.txt
  @ONLY NEWLINE_STYLE WIN32)
set(package_texts ${MVT_PACKAGE_STAGE}/README.txt)
foreach(text LICENSE THIRD-PARTY-NOTICES)
  configure_file(${PROJECT_SOURCE_DIR}/${text} ${MVT_PACKAGE_STAGE}/${text}.txt @ONLY NEWLINE_STYLE WIN32)
  list(APPEND package_texts ${MVT_PACKAGE_STAGE}/${text}.txt)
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
add_custom_command(OUTPUT ${example_bins}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${example}
  COMMAND scatter-probe tables --out ${example} --centre-alpha 0.002 --centre-beta -0.001
          --drift-alpha 0.003 --drift-beta 0.002 --sigma-alpha 0.0025 --sigma-beta 0.0012 --widen 1.6
  DEPENDS scatter-probe
  COMMENT "Example table set for the Windows package")

# The zip, from the assembled folder
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME MVT93627XY)
set(CPACK_PACKAGE_VENDOR "MVT93627XY developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MVT93627XY tabulated scatter model plug-in for 64-bit Windows")
set(CPACK_PACKAGE_FILE_NAME ${MVT_PACKAGE_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES ${MVT_PACKAGE_STAGE} .)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

add_custom_command(OUTPUT ${MVT_PACKAGE_ZIP}
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  DEPENDS ${package_programs} ${example_bins} ${package_texts}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Windows package ${MVT_PACKAGE_NAME}.zip")
add_custom_target(windows-package ALL DEPENDS ${MVT_PACKAGE_ZIP})
