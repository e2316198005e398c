# The agent's leading options (--ocr=LANGS, --ocr-turn=...), the language lists they carry and
# the text layer's character codes for whatever text the engine gives, on arbitrary bytes.
ostrada_fuzz_target(ocr_options
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/ocr_options_fuzz.cpp
  DEPS ostrada_app ostrada_output_documents
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/ocr_options)
