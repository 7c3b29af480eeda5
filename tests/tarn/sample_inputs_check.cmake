# The installed sample inputs (samples/coverage/sum.bb, .bbg, .da) are what the fixture maker
# writes from the sample's description, sum.txt. Run with -DMAKER=... -DSAMPLES=... -DWORK=...
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${MAKER}" "${SAMPLES}/sum.txt" "${WORK}/sum" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_coverage_fixture failed: ${status}")
endif()
foreach(extension bb bbg da)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/sum.${extension}"
                          "${SAMPLES}/sum.${extension}" RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "samples/coverage/sum.${extension} is not what sum.txt describes; remake it with "
                        "make_coverage_fixture samples/coverage/sum.txt samples/coverage/sum")
  endif()
endforeach()
