# libFuzzer target for the reply path; clang only (the main g++ build skips it). Build and run:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
#         -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   cmake --build build-fuzz --target fuzz_reply_run
# The run is bounded (FUZZ_SECONDS, default 30); new inputs go to build-fuzz/corpus/reply, the kept
# seeds are read from bench/corpus/reply.
#
# The target compiles the few sources of the reply path itself, instrumented for coverage, rather
# than linking the module libraries: those would drag in (and need clang to build) the engine.
if(CMAKE_CXX_COMPILER_ID MATCHES Clang)
  set(FUZZ_SECONDS 30 CACHE STRING "Seconds the fuzz_reply_run target fuzzes")
  add_executable(fuzz_reply
    ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_reply.cpp
    ${CMAKE_SOURCE_DIR}/sdk/net/reply.cpp
    ${CMAKE_SOURCE_DIR}/sdk/net/crpyto.cpp
    ${CMAKE_SOURCE_DIR}/sdk/net/base64.cpp
    ${CMAKE_SOURCE_DIR}/sdk/config/config_records.cpp
    ${CMAKE_SOURCE_DIR}/sdk/core/log.cpp
    ${CMAKE_SOURCE_DIR}/platform/engine/log.cpp)
  target_include_directories(fuzz_reply PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(fuzz_reply PRIVATE OpenSSL::Crypto nlohmann_json::nlohmann_json
                        Threads::Threads)
  target_compile_options(fuzz_reply PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_reply PRIVATE -fsanitize=fuzzer,address,undefined)
  add_custom_target(fuzz_reply_run
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/corpus/reply
    COMMAND $<TARGET_FILE:fuzz_reply> -max_total_time=${FUZZ_SECONDS} -print_final_stats=1
            -max_len=4096 ${CMAKE_BINARY_DIR}/corpus/reply ${CMAKE_CURRENT_SOURCE_DIR}/corpus/reply
    DEPENDS fuzz_reply
    USES_TERMINAL)
endif()
