# The WS-Scan simulator's request handling (partners/wsd-sim): sequences of SOAP requests to its
# device and scan endpoints, on arbitrary bytes, with each image the requests start drained.
ostrada_fuzz_target(wsdsim_requests
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/wsdsim/requests_fuzz.cpp
  DEPS ostrada_wsdsim_core
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/wsdsim_requests)
