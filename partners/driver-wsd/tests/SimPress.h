// A press on the simulator's panel as the push monitor would see it: a subscription with one
// destination, then the press; the identifiers it yields are what the agent's environment
// carries (OSTRADA_WSD_SCAN_IDENTIFIER, OSTRADA_WSD_DESTINATION_TOKEN).
#ifndef OSTRADA_WSD_TESTS_SIMPRESS_H
#define OSTRADA_WSD_TESTS_SIMPRESS_H

#include <gtest/gtest.h>

#include <string>

#include "SimHarness.h"

namespace wsdtest {

::testing::AssertionResult Press(const ostrada::wsdsim::SimProcess& sim,
                                 std::string* scanIdentifier, std::string* token);

} // namespace wsdtest

#endif
