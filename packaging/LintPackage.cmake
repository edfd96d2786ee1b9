# cmake -DBUILD_DIR=... -DOUT_DIR=... -DLINTIAN=... -P LintPackage.cmake
# Builds the Debian package of a finished build with cpack into OUT_DIR and runs lintian on
# it; fails on any error (E:) or warning (W:) lintian reports, and on any failure to build.

foreach(variable BUILD_DIR OUT_DIR LINTIAN)
  if(NOT ${variable})
    message(FATAL_ERROR "LintPackage.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
execute_process(
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT_DIR}"
  WORKING_DIRECTORY "${BUILD_DIR}"
  RESULT_VARIABLE cpack_result OUTPUT_VARIABLE cpack_output ERROR_VARIABLE cpack_output)
file(GLOB packages "${OUT_DIR}/*.deb")
list(LENGTH packages count)
if(NOT cpack_result EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack failed (${cpack_result}, ${count} packages):\n${cpack_output}")
endif()
message(STATUS "built ${packages}")

# Every tag from informational up is shown; only errors and warnings fail.
execute_process(
  COMMAND ${LINTIAN} --tag-display-limit 0 --display-info ${packages}
  RESULT_VARIABLE lintian_result OUTPUT_VARIABLE lintian_output ERROR_VARIABLE lintian_errors)
message(STATUS "lintian:\n${lintian_output}${lintian_errors}")
string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" failures "${lintian_output}")
if(failures OR NOT lintian_result EQUAL 0)
  message(FATAL_ERROR "lintian reports errors or warnings (exit ${lintian_result})")
endif()
# The package is large; the report above is what this case keeps.
file(REMOVE_RECURSE "${OUT_DIR}/_CPack_Packages")
