# cmake -DFUZZER=... -DCORPUS=... -DSCRATCH=... -DSECONDS=... -P RunFuzzer.cmake
# Runs the fuzzer over a copy of the seed corpus, so new inputs it finds never land in the source tree.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/corpus" "${SCRATCH}/artifacts")
file(GLOB seeds "${CORPUS}/*")
if(NOT seeds)
  message(FATAL_ERROR "no seed files in ${CORPUS}")
endif()
file(COPY ${seeds} DESTINATION "${SCRATCH}/corpus")
execute_process(COMMAND "${FUZZER}" -max_total_time=${SECONDS} -rss_limit_mb=2048 -timeout=25
                        -print_final_stats=1 -artifact_prefix=${SCRATCH}/artifacts/ "${SCRATCH}/corpus"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}); the input is in ${SCRATCH}/artifacts")
endif()
