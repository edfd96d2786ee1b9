# The update check's user units as they are installed, checked by systemd-analyze verify.
# cmake -DSOURCE=<packaging> -DOUT=<folder> -DTOVCTL=<program> -DANALYZE=<systemd-analyze> -P
set(TOVCTL_PROGRAM "${TOVCTL}")
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/units" "${OUT}/runtime")
file(CHMOD "${OUT}/runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
configure_file("${SOURCE}/tovwizard-check.service.in" "${OUT}/units/tovwizard-check.service" @ONLY)
configure_file("${SOURCE}/tovwizard-check.timer" "${OUT}/units/tovwizard-check.timer" COPYONLY)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "XDG_RUNTIME_DIR=${OUT}/runtime"
          "${ANALYZE}" verify --user --man=no tovwizard-check.service tovwizard-check.timer
  WORKING_DIRECTORY "${OUT}/units"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR output MATCHES "[Ff]ail|[Ii]gnoring|[Uu]nknown")
  message(FATAL_ERROR "systemd-analyze verify: ${result}\n${output}")
endif()
