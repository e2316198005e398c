# Push intake: the push command decoder and the user settings file reader on arbitrary bytes.
ostrada_fuzz_target(intake_push_command
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/intake/push_command_fuzz.cpp
  DEPS ostrada_intake
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/intake_push_command)
ostrada_fuzz_target(intake_settings_file
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/intake/settings_file_fuzz.cpp
  DEPS ostrada_intake
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/intake_settings_file)
