# FFTW's time limit, wisdom and thread count serve the whole process, the host's plans included:
# a library that imports a call changing them could change how the host's own plans are made.
execute_process(COMMAND nm -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL
       "fftw[fl]?_(set_timelimit|forget_wisdom|import_[a-z_]*wisdom[a-z_]*|cleanup[a-z_]*|plan_with_nthreads)"
       imports "${nm_out}")
if(imports)
  message(FATAL_ERROR "${LIBRARY} imports calls that change FFTW's process-wide settings: ${imports}")
endif()
