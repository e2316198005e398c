# The push monitor's event endpoint: its verdict on an arbitrary HTTP request (sender, method,
# path, body) against one subscription.
ostrada_fuzz_target(monitor_notification
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/monitor_notification_fuzz.cpp
  DEPS ostrada_monitor_core
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/monitor_notification)
