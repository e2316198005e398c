# The WSD library's parsers of network input: every SOAP message parser on arbitrary bytes, and
# the MTOM reader on arbitrary Content-Types and bodies cut anyhow.
ostrada_fuzz_target(wsd_messages
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/wsd/messages_fuzz.cpp
  DEPS ostrada_wsd
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/wsd_messages)
ostrada_fuzz_target(wsd_mtom
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/wsd/mtom_fuzz.cpp
  DEPS ostrada_wsd
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/wsd_mtom)
