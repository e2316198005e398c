# The INI reader (installation INI, hklm.ini, scenario files) on arbitrary bytes.
ostrada_fuzz_target(profile
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/profile_fuzz.cpp
  DEPS ostrada_platform
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/profile)
