# The dialog template reader (.ui XML from a resource module): arbitrary bytes built into a
# dialog with Qt's offscreen platform. Only where the Qt windows are built.
if(TARGET ostrada_qt_views)
  ostrada_fuzz_target(ui_template
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/ui_template_fuzz.cpp
    DEPS ostrada_qt_views
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/ui_template)
  if(TARGET ui_template_replay)
    set_tests_properties(fuzz_replay.ui_template PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/src/ui/qt/tests/lsan.supp")
  endif()
endif()
