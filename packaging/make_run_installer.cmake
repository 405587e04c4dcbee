# CPack's External generator: the staged tree becomes zorva-setup-<version>.run (make-run.sh).
set(stage ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(out ${CPACK_PACKAGE_DIRECTORY}/zorva-setup-${CPACK_ZORVA_VERSION}.run)
execute_process(COMMAND sh ${CPACK_ZORVA_MAKE_RUN} ${stage} ${CPACK_ZORVA_VERSION} ${out} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make-run.sh failed for ${stage}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${out})
# The generator's own description of the staged tree is of no use beside the installer.
file(REMOVE ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.json)
