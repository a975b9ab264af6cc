# The Aurora nephelometer clients: unit tables of the shared module and the
# reply parsers, and the clients with the server, the serial daemon and the
# simulator.
vak_add_gtest(clients_test_nephaurora SOURCES ${CMAKE_CURRENT_LIST_DIR}/unit_nephaurora.cpp
  LIBS aurora4000parse aurora3000zero nephspan vaktest_support LABELS unit)
vak_add_gtest(clients_e2e_aurora SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_aurora.cpp LIBS vaktest_nsmain
  vaktest_support LABELS e2e SLOW_CASES TIMEOUT 300)
add_dependencies(clients_e2e_aurora vak2 vak2.seriald vak2.neph_aurora4000 vak2.neph_aurora3000)
