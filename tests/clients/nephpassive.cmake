# The passive TSI listener: unit tables of its report cycle, and the
# listener with the server, the serial daemon and the TSI simulator (alone
# and beside the TSI client on one port).
vak_add_gtest(clients_test_nephcycle SOURCES ${CMAKE_CURRENT_LIST_DIR}/unit_nephcycle.cpp LIBS nephcycle
  LABELS unit)
vak_add_gtest(clients_e2e_nephpassive SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_nephpassive.cpp LIBS vaktest_nsmain
  vaktest_support LABELS e2e SLOW_CASES TIMEOUT 300)
add_dependencies(clients_e2e_nephpassive vak2 vak2.seriald vak2.neph vak2.neph_passive)
