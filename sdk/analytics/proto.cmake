# The tracker schema analytics/analytics.proto compiled at build time with protoc and
# grpc_cpp_plugin into the build tree; library `analytics_proto` (include "analytics/analytics.pb.h"
# and "analytics/analytics.grpc.pb.h"). Included from sdk/analytics and, when that folder is not
# built, from tools/backend; the guard makes the second include a no-op.
include_guard(GLOBAL)

find_program(PROTOC_EXECUTABLE protoc REQUIRED)
find_program(GRPC_CPP_PLUGIN_EXECUTABLE grpc_cpp_plugin REQUIRED)

set(_analytics_proto "${CMAKE_SOURCE_DIR}/analytics/analytics.proto")
set(_analytics_proto_out "${CMAKE_BINARY_DIR}/generated")
set(_analytics_proto_gen
  "${_analytics_proto_out}/analytics/analytics.pb.cc"
  "${_analytics_proto_out}/analytics/analytics.pb.h"
  "${_analytics_proto_out}/analytics/analytics.grpc.pb.cc"
  "${_analytics_proto_out}/analytics/analytics.grpc.pb.h")

add_custom_command(
  OUTPUT ${_analytics_proto_gen}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_analytics_proto_out}"
  COMMAND ${PROTOC_EXECUTABLE}
    --proto_path=${CMAKE_SOURCE_DIR}
    --cpp_out=${_analytics_proto_out}
    --grpc_out=${_analytics_proto_out}
    --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN_EXECUTABLE}
    analytics/analytics.proto
  DEPENDS ${_analytics_proto}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Generating the tracker stubs from analytics/analytics.proto"
  VERBATIM)

add_library(analytics_proto STATIC
  "${_analytics_proto_out}/analytics/analytics.pb.cc"
  "${_analytics_proto_out}/analytics/analytics.grpc.pb.cc")
# Generated code: included as a system directory so our warning flags do not judge it.
target_include_directories(analytics_proto SYSTEM PUBLIC "${_analytics_proto_out}")
target_link_libraries(analytics_proto PUBLIC PkgConfig::GRPCPP PkgConfig::PROTOBUF Threads::Threads)
