# Options shared by every target of ours.
add_library(mvt_options INTERFACE)
target_include_directories(mvt_options INTERFACE ${PROJECT_SOURCE_DIR})
if(MSVC)
  target_compile_options(mvt_options INTERFACE /W4 /fp:precise /fp:contract- /D_CRT_SECURE_NO_WARNINGS)
else()
  # Results must match bit for bit across compilers: no fused multiply-add
  target_compile_options(mvt_options INTERFACE -Wall -Wextra -Wpedantic -ffp-contract=off)
  # The same source gives the same objects wherever it is checked out and built: the source
  # and build folders are cut from every path the compiler writes down (__FILE__, debug
  # information). Nothing of ours uses __DATE__ or __TIME__.
  target_compile_options(mvt_options INTERFACE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
endif()

# The plug-in's own code: no exceptions, no RTTI, nothing visible outside the module.
add_library(mvt_plugin_options INTERFACE)
if(NOT MSVC)
  # No errno from the maths functions: the results are the same, the checks go away
  target_compile_options(mvt_plugin_options INTERFACE -fno-exceptions -fno-rtti -fno-math-errno -O3)
endif()
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# The static runtime on Visual Studio too, so that the DLL needs no redistributable
if(MSVC)
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
endif()

# Link-time optimisation: the plug-in's small functions cross file boundaries on every call
if(MVT_IPO)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT MVT_IPO_SUPPORTED OUTPUT MVT_IPO_OUTPUT LANGUAGES CXX)
endif()
