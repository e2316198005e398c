# The simulated scanner's scenario files and the PPM images its image pattern reads, on
# arbitrary bytes. The simulator is a partner without a library of its own, so its sources are
# compiled into the targets here (with the platform layer, whose INI reader it uses).
find_package(PNG REQUIRED)
set(_scan_sim_dir ${PROJECT_SOURCE_DIR}/partners/driver-sim)

ostrada_fuzz_target(scan_scenario
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/scan/scenario_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/scan_scenario)
ostrada_fuzz_target(scan_sim_ppm
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/scan/sim_ppm_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/scan_sim_ppm)

foreach(_target scan_scenario_fuzzer scan_scenario_replay scan_sim_ppm_fuzzer scan_sim_ppm_replay)
  if(TARGET ${_target})
    target_sources(${_target} PRIVATE ${_scan_sim_dir}/Scenario.cpp ${_scan_sim_dir}/Pattern.cpp)
    target_include_directories(${_target} PRIVATE ${_scan_sim_dir} ${PROJECT_SOURCE_DIR}/partners/include)
    target_link_libraries(${_target} PRIVATE ostrada_platform PNG::PNG ostrada_warnings)
  endif()
endforeach()
