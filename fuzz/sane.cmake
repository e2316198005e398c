# The SANE helper's end of the protocol between lld.so and the helper (partners/driver-sane):
# arbitrary bytes as what lld.so sends. The helper is a program without a library of its own, so
# its channel's source is compiled into the targets here; the entry lives with the bridge's
# tests, where the system headers it needs are allowed.
set(_sane_dir ${PROJECT_SOURCE_DIR}/partners/driver-sane)
ostrada_fuzz_target(sane_channel
  SOURCE ${_sane_dir}/tests/ChannelFuzz.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/sane_channel)
foreach(_target sane_channel_fuzzer sane_channel_replay)
  if(TARGET ${_target})
    target_sources(${_target} PRIVATE ${_sane_dir}/helper/Channel.cpp)
    target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/partners/include)
    target_link_libraries(${_target} PRIVATE ostrada_platform ostrada_warnings)
  endif()
endforeach()
