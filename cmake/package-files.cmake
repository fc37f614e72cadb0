# Run by CPack after it installed the files to pack and before it packs them:
# every file and folder gets the commit's time, so that the archives do not
# carry the time of the build.
if(NOT CPACK_TOLDEX_SOURCE_DATE_EPOCH)
  message(WARNING "no SOURCE_DATE_EPOCH: the package carries the build's file times")
  return()
endif()
execute_process(
  COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec touch -h -d @${CPACK_TOLDEX_SOURCE_DATE_EPOCH} {} +
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not set the packaged files' times")
endif()
