# buttons.ini as the buttons window edits it (common/ButtonsIni.h) on arbitrary bytes.
ostrada_fuzz_target(buttons_ini
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/buttons_ini_fuzz.cpp
  DEPS ostrada_common
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/buttons_ini)
