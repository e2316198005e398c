# The push monitor's configuration (buttons.ini): arbitrary bytes as the user's file, every
# setting read and the digits of presses on a few devices and buttons decided.
ostrada_fuzz_target(monitor_buttons
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/monitor_buttons_fuzz.cpp
  DEPS ostrada_monitor_core
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/monitor_buttons)

# The line protocol between the monitor and its poller: arbitrary bytes as the poller's reply
# lines, split and decoded as the monitor does, each field's encoding round trip checked.
ostrada_fuzz_target(monitor_wire
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/monitor_wire_fuzz.cpp
  DEPS ostrada_monitor_core
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/monitor_wire)
