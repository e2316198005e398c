# The page stream reader (the bitmap the scan engine hands to the page encoders) on arbitrary
# bytes, and the encoders on every page it accepts.
ostrada_fuzz_target(pages
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/pages_fuzz.cpp
  DEPS ostrada_output_pages
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/pages)
