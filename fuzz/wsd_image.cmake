# The WS-Scan helper's image stream (JPEG and PNG bodies of a device's RetrieveImage answer).
ostrada_fuzz_target(wsd_image
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/wsd_image_fuzz.cpp
  DEPS ostrada_wsd_scan
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/wsd_image)
